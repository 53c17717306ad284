#pragma once
// What identifies one version of a file on disk: whether it exists, which
// file it is (device and inode) and its size and modification time. A cache
// of something read from a file keeps the stamp it read and reads again
// when the stamp it finds differs.

#include <string>

#include <sys/types.h>

namespace qvt {

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long long modifiedNanoseconds = 0;

    /// The stamp of `path` now (a relative name is taken from the start-up
    /// folder); a file that cannot be examined reads as missing.
    static FileStamp Of(const std::string& path);
    bool operator==(const FileStamp&) const = default;
};

} // namespace qvt
