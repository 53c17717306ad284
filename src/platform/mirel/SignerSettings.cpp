/*
 * Resolves the per-user and per-machine certificate folders to absolute paths ending in "/". A
 * configured folder wins and goes through MapPath. Otherwise the user folder comes from an
 * absolute XDG_DATA_HOME, then HOME, then the password database, and the machine folder is fixed.
 */
#include "platform/mirel/SignerSettings.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "platform/rtl/Paths.h"

namespace qvt {

namespace {

// An unset variable and an empty one both yield "", and callers treat them alike.
std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

std::string ISignerSettings::ResolvedUserStoreFolder() const
{
    if (!userStoreFolder_.empty())
        return IncludeTrailingPathDelimiter(MapPath(userStoreFolder_));
    // The XDG base-directory rule: a relative XDG_DATA_HOME is to be ignored.
    const std::string dataHome = EnvOrEmpty("XDG_DATA_HOME");
    // XDG_DATA_HOME="/data" gives "/data/qvtcte/certs/"; "data", being relative, falls through to
    // HOME.
    if (!dataHome.empty() && dataHome.front() == '/')
        return IncludeTrailingPathDelimiter(dataHome) + "qvtcte/certs/";
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) {
        // A service without HOME: the account's home from the password database.
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        // getpwuid_r is used instead of getpwuid so that concurrent calls share no static result
        // buffer.
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    return IncludeTrailingPathDelimiter(home) + ".local/share/qvtcte/certs/";
}

std::string ISignerSettings::ResolvedMachineStoreFolder() const
{
    if (!machineStoreFolder_.empty())
        return IncludeTrailingPathDelimiter(MapPath(machineStoreFolder_));
    return "/etc/qvtcte/certs/";
}

} // namespace qvt
