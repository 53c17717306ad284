#include "platform/rtl/TextFile.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <sys/file.h>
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
    void Reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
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

EInOutError TooLarge(const std::string& path, size_t maxBytes)
{
    return EInOutError(Format("Cannot read file \"%s\". Larger than %s bytes", {path, std::to_string(maxBytes)}));
}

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

namespace {

// Opens a file to read without waiting (opening a named pipe would wait for
// a writer) and checks it is a regular file within the bound; `info` gets
// its status.
FileHandle OpenRegularFile(const std::string& path, size_t maxBytes, struct stat& info)
{
    const std::string full = AbsoluteFromStartup(path);
    FileHandle fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {path, SystemError(errno)}));
    if (::fstat(fd.Get(), &info) != 0)
        throw EInOutError(Format("Cannot read file \"%s\". %s", {path, SystemError(errno)}));
    if (!S_ISREG(info.st_mode))
        throw EInOutError(Format("Cannot read file \"%s\". Not a regular file", {path}));
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        throw TooLarge(path, maxBytes);
    return FileHandle(fd.Release());
}

} // namespace

void CheckRegularFile(const std::string& path, size_t maxBytes)
{
    struct stat info {};
    OpenRegularFile(path, maxBytes, info);
}

std::string ReadRegularFileBytes(const std::string& path, size_t maxBytes)
{
    struct stat info {};
    const FileHandle fd = OpenRegularFile(path, maxBytes, info);
    // The file may grow after fstat: one byte past the bound tells.
    std::string bytes(std::min<size_t>(static_cast<size_t>(info.st_size), maxBytes) + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw EInOutError(Format("Cannot read file \"%s\". %s", {path, SystemError(errno)}));
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
        if (filled == bytes.size() && filled <= maxBytes)
            bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    if (filled > maxBytes)
        throw TooLarge(path, maxBytes);
    bytes.resize(filled);
    return bytes;
}

std::string ReadFileBytes(const std::string& path) { return ReadRegularFileBytes(path, kMaxTextFileBytes); }

std::string ReadTextFile(const std::string& path, size_t maxBytes)
{
    return DecodeText(ReadRegularFileBytes(path, maxBytes));
}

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

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryRandom = 6; // letters and digits, as mkstemp's XXXXXX
// How often one process lists a folder for abandoned temporaries.
constexpr unsigned long long kSweepIntervalMs = 60 * 1000;

bool IsTemporaryName(std::string_view name)
{
    if (name.size() <= kTemporaryMark.size() + kTemporaryRandom)
        return false;
    const size_t mark = name.size() - kTemporaryRandom - kTemporaryMark.size();
    if (name.substr(mark, kTemporaryMark.size()) != kTemporaryMark)
        return false;
    for (const char c : name.substr(name.size() - kTemporaryRandom))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A temporary that opens, is a regular file and can be locked at once has no
// writer: its process died before renaming it. The name must still lead to
// the file that was locked, or another writer's new temporary could go.
void RemoveIfAbandoned(int folder, const char* name)
{
    FileHandle fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat locked {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &locked) != 0 || !S_ISREG(locked.st_mode))
        return;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return; // being written, or a file system without locks: left alone
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev &&
        named.st_ino == locked.st_ino)
        ::unlinkat(folder, name, 0);
}

bool SweepDue(const std::string& folder)
{
    static std::mutex mutex;
    static std::map<std::string, unsigned long long> lastSweep;
    const unsigned long long now = TickCount();
    const std::lock_guard<std::mutex> guard(mutex);
    const auto it = lastSweep.find(folder);
    if (it != lastSweep.end() && now - it->second < kSweepIntervalMs)
        return false;
    lastSweep[folder] = now;
    return true;
}

std::string FolderOf(const std::string& full)
{
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash + 1);
}

enum class Placing { Replace, KeepExisting };

// Puts the finished temporary in place. KeepExisting: fails with EEXIST when
// the name is taken, atomically; file systems without renameat2's
// RENAME_NOREPLACE get the same from a hard link.
int PlaceTemporary(const std::string& temp, const std::string& full, Placing placing)
{
    if (placing == Placing::Replace)
        return ::rename(temp.c_str(), full.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, full.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::link(temp.c_str(), full.c_str()) != 0)
        return errno;
    ::unlink(temp.c_str());
    return 0;
}

// A name of the form the sweep knows, beside `full`.
std::string TemporaryName(const std::string& full)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random {std::random_device {}()};
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    std::string name = full + std::string(kTemporaryMark);
    for (size_t i = 0; i < kTemporaryRandom; ++i)
        name += kLetters[pick(random)];
    return name;
}

// Creates a new temporary beside `full` under a name the sweep knows; `temp`
// gets its name and `fd` holds it. It is made with `mode` as any new file
// is: the process's umask (or the folder's default ACL) takes its bits off.
// 0, or the error number.
int CreateTemporary(const std::string& full, unsigned mode, FileHandle& fd, std::string& temp)
{
    constexpr int kNameTries = 16;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        temp = TemporaryName(full);
        fd.Reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
        if (fd.Get() >= 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Creates, locks, fills and flushes a temporary beside `full`; `temp` gets
// its name and `fd` holds it, locked until it is closed (a sweep leaves a
// locked temporary be; a file system without locks still gets the file
// written). 0, or the error number with nothing left behind.
int WriteFlushedTemporary(const std::string& full, const std::string& bytes, unsigned mode, FileHandle& fd,
                          std::string& temp)
{
    if (const int created = CreateTemporary(full, mode, fd, temp); created != 0)
        return created;
    ::flock(fd.Get(), LOCK_EX);
    if (!WriteAllBytes(fd.Get(), bytes) || ::fsync(fd.Get()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return code;
    }
    return 0;
}

// One try: 0 when the file is in place, else the error number. ENOENT with
// the temporary gone means a sweep took it in the instant between its
// creation and its lock; the caller then tries again.
int TryWriteAtomic(const std::string& full, const std::string& bytes, unsigned mode, Placing placing)
{
    FileHandle fd(-1);
    std::string temp;
    if (const int written = WriteFlushedTemporary(full, bytes, mode, fd, temp); written != 0)
        return written;
    const int placed = PlaceTemporary(temp, full, placing);
    if (placed != 0) {
        ::unlink(temp.c_str());
        return placed;
    }
    if (::close(fd.Release()) != 0)
        return errno;
    return 0;
}

void SweepIfDue(const std::string& full)
{
    const std::string folder = FolderOf(full);
    if (SweepDue(folder))
        RemoveAbandonedTemporaries(folder);
}

int WriteAtomic(const std::string& path, const std::string& bytes, unsigned mode, Placing placing)
{
    const std::string full = AbsoluteFromStartup(path);
    SweepIfDue(full);
    int result = ENOENT;
    for (int attempt = 0; attempt < 3 && result == ENOENT; ++attempt)
        result = TryWriteAtomic(full, bytes, mode, placing);
    return result;
}

// True when `name` is a link to the file `file` describes.
bool NamesFile(const std::string& name, const struct stat& file)
{
    struct stat named {};
    return ::lstat(name.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// Puts a hard link to the finished temporary `temp` (described by `file`)
// at `full`, replacing what is there in one step: linked under a temporary
// name, then renamed over it. The link names the temporary's locked inode,
// so a sweep leaves it be; one left by a crash is swept like any temporary.
// False, with nothing left behind, when no link can be made there.
bool LinkOver(const std::string& temp, const struct stat& file, const std::string& full)
{
    constexpr int kNameTries = 16;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string link = TemporaryName(full);
        if (::link(temp.c_str(), link.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::rename(link.c_str(), full.c_str()) != 0) {
            ::unlink(link.c_str());
            return false;
        }
        // A rename between two links to one file does nothing and leaves
        // both: so it goes when `full` was already linked here (a name given
        // twice, or twice spelt).
        if (NamesFile(link, file))
            ::unlink(link.c_str());
        return true;
    }
    return false;
}

} // namespace

void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode)
{
    const int result = WriteAtomic(path, bytes, mode, Placing::Replace);
    if (result != 0)
        CannotCreate(path, result);
}

void WriteSameFileAtomic(const std::vector<std::string>& paths, const std::string& bytes, unsigned mode)
{
    if (paths.size() < 2) {
        for (const std::string& path : paths)
            WriteFileAtomic(path, bytes, mode);
        return;
    }
    const std::string first = AbsoluteFromStartup(paths.front());
    SweepIfDue(first);
    FileHandle fd(-1);
    std::string temp;
    int written = ENOENT;
    for (int attempt = 0; attempt < 3 && written == ENOENT; ++attempt)
        written = WriteFlushedTemporary(first, bytes, mode, fd, temp);
    if (written != 0)
        CannotCreate(paths.front(), written);
    // The temporary's own name goes before its lock: declared after fd, so
    // destroyed before it, whatever happens below.
    const struct RemoveName {
        const std::string& name;
        ~RemoveName() { ::unlink(name.c_str()); }
    } removeTemporary {temp};
    struct stat file {};
    if (::fstat(fd.Get(), &file) != 0)
        CannotCreate(paths.front(), errno);
    // The bytes are on disk before any name leads to them: after a crash a
    // target is the old file, absent, or the whole new one.
    for (const std::string& path : paths)
        if (!LinkOver(temp, file, AbsoluteFromStartup(path)))
            WriteFileAtomic(path, bytes, mode);
}

bool WriteNewFileAtomic(const std::string& path, const std::string& bytes, unsigned mode)
{
    const int result = WriteAtomic(path, bytes, mode, Placing::KeepExisting);
    if (result == EEXIST)
        return false;
    if (result != 0)
        CannotCreate(path, result);
    return true;
}

std::string WriteNewFileAtomic(const std::string& folder, const std::string& name, const std::string& bytes,
                               const std::function<std::string(const std::string&)>& nextName, unsigned mode)
{
    std::string current = name;
    while (!WriteNewFileAtomic(folder + current, bytes, mode)) {
        const std::string next = nextName(current);
        if (next.empty())
            CannotCreate(folder + current, EEXIST);
        current = next;
    }
    return current;
}

void RemoveAbandonedTemporaries(const std::string& folder)
{
    DIR* listing = ::opendir(AbsoluteFromStartup(folder).c_str());
    if (!listing)
        return;
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing))
        if (IsTemporaryName(entry->d_name))
            RemoveIfAbandoned(fd, entry->d_name);
    ::closedir(listing);
}

void AppendFileBytes(const std::string& path, const std::string& bytes)
{
    const std::string full = AbsoluteFromStartup(path);
    FileHandle fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kNewFileMode));
    if (fd.Get() < 0)
        CannotCreate(path, errno);
    if (!WriteAllBytes(fd.Get(), bytes))
        CannotCreate(path, errno);
    if (::close(fd.Release()) != 0)
        CannotCreate(path, errno);
}

} // namespace qvt
