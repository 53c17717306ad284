/*
 * Puts files into states the tests need through POSIX and Linux calls. ReadOnlyFile sets mode 0444
 * first and uses the immutable attribute only when the file still opens for writing. Its
 * destructor undoes what was applied.
 */
#include "support/FileModes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace qvt::test {

namespace {

// Sets or clears the immutable attribute; false when the file system or the
// process cannot.
bool SetImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first, so setting or clearing the immutable bit leaves every
    // other attribute flag as it was.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

bool OpensForWriting(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path))
{
    ::chmod(path_.c_str(), 0444);
    // A file that is still writable after chmod means permissions do not bind this process, which
    // is the root case the immutable attribute covers.
    if (OpensForWriting(path_))
        immutable_ = SetImmutable(path_, true);
    possible_ = !OpensForWriting(path_);
}

ReadOnlyFile::~ReadOnlyFile()
{
    // Only an attribute that this object set is cleared. The mode is then set to 0644, whatever it
    // was before.
    if (immutable_)
        SetImmutable(path_, false);
    ::chmod(path_.c_str(), 0644);
}

bool PermissionsApply() { return ::geteuid() != 0; }

void MakeFifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the pipe " + path);
}

ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(previous_)); }

unsigned PermissionBits(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + path);
    // 07777 keeps the setuid, setgid and sticky bits along with the rwx bits, and drops the
    // file-type bits.
    return info.st_mode & 07777;
}

} // namespace qvt::test
