/*
 * Fills a FileStamp from stat() on the path resolved by AbsoluteFromStartup. An empty path or a
 * failed stat leaves exists false and every number zero.
 */
#include "platform/rtl/FileStamp.h"

#include "platform/rtl/Paths.h"

#include <sys/stat.h>

namespace qvt {

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    struct stat info;
    if (path.empty() || ::stat(AbsoluteFromStartup(path).c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
    return stamp;
}

} // namespace qvt
