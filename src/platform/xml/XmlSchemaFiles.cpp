#include "platform/xml/XmlSchemaFiles.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qvt {

namespace {

namespace fs = std::filesystem;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool IsRegularFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

bool IsInside(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

std::string FindSchemaFileIgnoringCase(const std::string& folder, const std::string& fileName)
{
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos)
        return {};
    fs::path exact = fs::path(folder) / fileName;
    if (IsRegularFile(exact))
        return exact.string();
    std::error_code ec;
    std::vector<std::string> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (EqualsIgnoringAsciiCase(name, fileName) && IsRegularFile(it->path()))
            matches.push_back(name);
    }
    if (matches.empty())
        return {};
    std::sort(matches.begin(), matches.end());
    return (fs::path(folder) / matches.front()).string();
}

std::string ResolveSchemaLocation(const std::string& includingSchemaFile, const std::string& schemaLocation)
{
    // A URL (http:, file:, urn:) is never followed: schemas come from disk,
    // next to the schema that names them.
    std::string_view location = schemaLocation;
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
    std::string found = FindSchemaFileIgnoringCase(wantedFolder, wanted.filename().string());
    if (found.empty())
        return {};
    std::string real = RealPath(found);
    return IsInside(real, folder) ? real : std::string();
}

} // namespace qvt
