#include "platform/rtl/TextFile.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvt {

namespace {

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string SystemError(int code) { return std::strerror(code); }

[[noreturn]] void CannotCreate(const std::string& path, int code)
{
    throw EFCreateError(Format("Cannot create file \"%s\". %s", {path, SystemError(code)}));
}

bool WriteAllBytes(int fd, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string ReadFileBytes(const std::string& path)
{
    const std::string full = AbsoluteFromStartup(path);
    FileHandle fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {path, SystemError(errno)}));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EInOutError(Format("Cannot read file \"%s\". %s", {path, SystemError(errno)}));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

std::string ReadTextFile(const std::string& path) { return DecodeText(ReadFileBytes(path)); }

void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode)
{
    const std::string full = AbsoluteFromStartup(path);
    FileHandle fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.Get() < 0)
        CannotCreate(path, errno);
    if (!WriteAllBytes(fd.Get(), bytes))
        CannotCreate(path, errno);
    if (::close(fd.Release()) != 0)
        CannotCreate(path, errno);
}

void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode)
{
    const std::string full = AbsoluteFromStartup(path);
    std::string temp = full + ".tmp-XXXXXX";
    FileHandle fd(::mkstemp(temp.data()));
    if (fd.Get() < 0)
        CannotCreate(path, errno);
    const auto fail = [&](int code) {
        ::unlink(temp.c_str());
        CannotCreate(path, code);
    };
    if (::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0 || !WriteAllBytes(fd.Get(), bytes) || ::fsync(fd.Get()) != 0)
        fail(errno);
    if (::close(fd.Release()) != 0)
        fail(errno);
    if (::rename(temp.c_str(), full.c_str()) != 0)
        fail(errno);
}

void AppendFileBytes(const std::string& path, const std::string& bytes)
{
    const std::string full = AbsoluteFromStartup(path);
    FileHandle fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        CannotCreate(path, errno);
    if (!WriteAllBytes(fd.Get(), bytes))
        CannotCreate(path, errno);
    if (::close(fd.Release()) != 0)
        CannotCreate(path, errno);
}

} // namespace qvt
