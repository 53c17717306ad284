/*
 * Keeps the process-wide start-up folder: an override stored under a mutex, otherwise the
 * executable's folder, read from /proc/self/exe.
 */
#include "platform/rtl/StartupFolder.h"

#include <mutex>
#include <unistd.h>
#include <limits.h>

namespace qvt {

namespace {

std::mutex& OverrideLock()
{
    static std::mutex lock;
    return lock;
}

std::string& OverrideFolder()
{
    static std::string folder;
    return folder;
}

std::string WithTrailingSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

std::string ExecutableFolder()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length builds the string; a failure
    // falls back to "/".
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "/";
    std::string path(buffer, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

std::string StartupFolder()
{
    {
        std::lock_guard<std::mutex> guard(OverrideLock());
        if (!OverrideFolder().empty())
            return OverrideFolder();
    }
    // Computed once, on the first call that finds no override.
    static const std::string executableFolder = ExecutableFolder();
    return executableFolder;
}

void SetStartupFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(OverrideLock());
    // An empty text stays empty, which sends StartupFolder back to the executable's folder.
    OverrideFolder() = WithTrailingSlash(folder);
}

} // namespace qvt
