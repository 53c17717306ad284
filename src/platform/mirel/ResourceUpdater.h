#pragma once
// Resource download of the automation server (`TqvtMirelX.UpdateResource`):
// a zip with one file, fetched over verified HTTPS from the address the caller
// gives, checked, and moved into place atomically.

#include "platform/mirel/HttpSettings.h"

#include <cstddef>
#include <string>

namespace qvt {

/// Downloads and unpacks one-file zip archives.
class ResourceUpdater {
public:
    static constexpr std::size_t DefaultMaxDownloadBytes = 8u * 1024u * 1024u;
    static constexpr std::size_t DefaultMaxEntryBytes = 32u * 1024u * 1024u;
    static constexpr int DefaultTimeLimitMs = 120000;

    /// Proxy, CA bundle and verification come from the settings, read at each call.
    explicit ResourceUpdater(const IHttpSettings& settings);

    /// Largest zip accepted, in bytes.
    void SetMaxDownloadBytes(std::size_t value) { maxDownloadBytes_ = value; }
    std::size_t MaxDownloadBytes() const { return maxDownloadBytes_; }
    /// Largest unpacked entry accepted, in bytes.
    void SetMaxEntryBytes(std::size_t value) { maxEntryBytes_ = value; }
    std::size_t MaxEntryBytes() const { return maxEntryBytes_; }
    /// Time limit of the whole transfer, in milliseconds.
    void SetTimeLimitMs(int value) { timeLimitMs_ = value; }
    int TimeLimitMs() const { return timeLimitMs_; }

    /// Downloads the zip at aUrlResource (https only), which must hold exactly
    /// one file whose name has no folder climbing, unpacks it into a
    /// temporary file beside aResourceFilename and renames it over that file.
    /// On any failure EOleException is raised and aResourceFilename is left
    /// as it was; nothing is written outside its folder.
    void UpdateResource(const std::string& aUrlResource, const std::string& aResourceFilename);

private:
    const IHttpSettings& settings_;
    std::size_t maxDownloadBytes_ = DefaultMaxDownloadBytes;
    std::size_t maxEntryBytes_ = DefaultMaxEntryBytes;
    int timeLimitMs_ = DefaultTimeLimitMs;
};

} // namespace qvt
