/*
 * Turns an include's or import's schemaLocation into an absolute real path next to the including
 * schema, and refuses anything that leaves that schema's folder. Paths are compared after symbolic
 * links are resolved, so a link pointing out of the folder is refused.
 */
#include "platform/xml/XmlSchemaFiles.h"

#include "platform/rtl/Paths.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qvt {

namespace {

namespace fs = std::filesystem;

std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

bool IsInside(const std::string& path, const std::string& folder)
{
    // The prefix must end at a separator: with folder "/s", the path "/s/a" is inside but "/sx" is
    // not.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

std::string ResolveSchemaLocation(const std::string& includingSchemaFile, const std::string& schemaLocation)
{
    // A URL (http:, file:, urn:) is never followed: schemas come from disk,
    // next to the schema that names them.
    std::string_view location = schemaLocation;
    // Absolute names, any colon (URLs, drive letters) and backslashes are refused before the disk
    // is touched.
    if (location.empty() || location.front() == '/' || location.find(':') != std::string_view::npos ||
        location.find('\\') != std::string_view::npos)
        return {};
    std::string folder = RealPath(fs::path(includingSchemaFile).parent_path().string());
    if (folder.empty())
        return {};
    fs::path wanted = (fs::path(folder) / location).lexically_normal();
    std::string wantedFolder = RealPath(wanted.parent_path().string());
    if (wantedFolder.empty() || !IsInside(wantedFolder, folder))
        return {};
    std::string name = wanted.filename().string();
    if (name.empty() || name == "." || name == "..")
        return {};
    std::string found = FindFileIgnoringCase(wantedFolder, name);
    if (found.empty())
        return {};
    std::string real = RealPath(found);
    return IsInside(real, folder) ? real : std::string();
}

} // namespace qvt
