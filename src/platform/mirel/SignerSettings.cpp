#include "platform/mirel/SignerSettings.h"

#include <cstdlib>

#include "platform/rtl/Paths.h"

namespace qvt {

namespace {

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
    if (!dataHome.empty() && dataHome.front() == '/')
        return IncludeTrailingPathDelimiter(dataHome) + "qvtcte/certs/";
    return IncludeTrailingPathDelimiter(EnvOrEmpty("HOME")) + ".local/share/qvtcte/certs/";
}

std::string ISignerSettings::ResolvedMachineStoreFolder() const
{
    if (!machineStoreFolder_.empty())
        return IncludeTrailingPathDelimiter(MapPath(machineStoreFolder_));
    return "/etc/qvtcte/certs/";
}

} // namespace qvt
