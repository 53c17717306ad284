/*
 * Translates configured paths into paths of this system and answers questions about files,
 * resolving relative names against the start-up folder. MapPath, the existence tests,
 * ForceDirectories and FindFileIgnoringCase all go through AbsoluteFromStartup, so the process's
 * current folder never matters. The name helpers split on "/" only; a backslash is an ordinary
 * character to them.
 */
#include "platform/rtl/Paths.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace qvt {

namespace {

// Empty paths fail at once; stat follows symbolic links, so a link to a folder counts as a folder.
bool StatFollowing(const std::string& path, struct stat& info)
{
    return !path.empty() && ::stat(AbsoluteFromStartup(path).c_str(), &info) == 0;
}

} // namespace

bool IsWindowsAbsolutePath(const std::string& path)
{
    const bool driveLetter = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    // Only a leading pair of backslashes counts as a UNC share here.
    const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && path[1] == path[0] && path[0] == '\\';
    return driveLetter || unc;
}

std::string MapPath(const std::string& path)
{
    if (path.empty())
        return {};
    if (IsWindowsAbsolutePath(path))
        throw EArgumentError(Format("Caminho com unidade de disco ou de rede não é suportado: %s", {path}));
    std::string mapped;
    if (path[0] == '/') {
        mapped = path;
    } else {
        size_t start = 0;
        // Leading backslashes mark a start-up-relative path and are dropped before the prefix, so
        // "\Esquemas\x" becomes <start-up>/Esquemas/x.
        while (start < path.size() && path[start] == '\\')
            ++start;
        mapped = StartupFolder() + StringReplaceAll(path.substr(start), "\\", "/");
    }
    // Also converts backslashes in a path that began with "/", which the branch above left as it
    // was.
    mapped = StringReplaceAll(mapped, "\\", "/");
    if (DirectoryExists(mapped))
        mapped = IncludeTrailingPathDelimiter(mapped);
    return mapped;
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return path;
    return path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& path)
{
    std::string out = path;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string ExtractFilePath(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path)
{
    const std::string name = ExtractFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
    const std::string name = ExtractFileName(path);
    const auto dot = name.rfind('.');
    // The dot is looked for in the file name only, so a dot in a folder is ignored: "d/a.b/c.txt"
    // with ".log" cuts the 4 characters of ".txt" and gives "d/a.b/c.log"; a name without a dot
    // just gets `ext` appended.
    const std::string base = dot == std::string::npos ? path : path.substr(0, path.size() - (name.size() - dot));
    return base + ext;
}

std::string AbsoluteFromStartup(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return StartupFolder() + path;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return StatFollowing(path, info) && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat info;
    return StatFollowing(path, info) && S_ISDIR(info.st_mode);
}

bool ForceDirectories(const std::string& path, unsigned mode)
{
    const std::string full = ExcludeTrailingPathDelimiter(AbsoluteFromStartup(path));
    if (full.empty())
        return false;
    if (DirectoryExists(full))
        return true;
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(full));
    // Parents are created first, recursively; the parent != full test stops the recursion when a
    // path is its own parent.
    if (!parent.empty() && parent != full && !ForceDirectories(parent, mode))
        return false;
    // EEXIST with a folder in place means the folder appeared between the check and mkdir, which
    // still counts as success; EEXIST from a file is a failure.
    return ::mkdir(full.c_str(), static_cast<mode_t>(mode)) == 0 || (errno == EEXIST && DirectoryExists(full));
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& name)
{
    const std::string dir = IncludeTrailingPathDelimiter(AbsoluteFromStartup(folder));
    if (FileExists(dir + name))
        return dir + name;
    // The unique_ptr's deleter runs closedir on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle)
        return {};
    // The first matching entry that readdir returns wins, so with several case variants of one
    // name the pick follows the directory's own order.
    while (const dirent* entry = ::readdir(handle.get())) {
        if (SameText(entry->d_name, name) && FileExists(dir + entry->d_name))
            return dir + entry->d_name;
    }
    return {};
}

} // namespace qvt
