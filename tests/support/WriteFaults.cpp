// The C library's file-writing steps, taken over by the test program (see
// WriteFaults.h). Each stand-in finds the next definition of its function
// (the sanitizer's interceptor, or the C library's own) through
// dlsym(RTLD_NEXT) and calls it, unless this step is the one chosen to fail.

#include "support/WriteFaults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvt::test {

namespace {

std::atomic<bool> counting {false};
// Only steps on regular files are counted, and they are numbered from 1.
std::atomic<long> steps {0};
std::atomic<long> failAt {0};
std::atomic<bool> happened {false};

template <class Function>
Function Next(const char* name)
{
    // RTLD_NEXT finds the definition after this program in lookup order, so calling it never
    // re-enters these functions; each function caches the result in a static on its first call.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool IsRegularFile(int fd)
{
    struct stat info {};
    // A descriptor fstat rejects counts as not regular, so the call passes through and the real
    // function reports its own error.
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsRegularPath(int dirfd, const char* path)
{
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a symlink being renamed or linked is not counted; a null path is
    // never counted.
    return path && ::fstatat(dirfd, path, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// True when this step is the one to fail (errno is then ENOSPC).
bool FailsNow(bool regular)
{
    if (!counting.load() || !regular)
        return false;
    // fetch_add gives each concurrent caller its own number. Since numbers start at 1, failAt 0
    // never matches. Example: after FailNthWrite(3), steps 1 and 2 pass, step 3 returns -1 with
    // ENOSPC, step 4 passes.
    const long step = steps.fetch_add(1) + 1;
    if (step != failAt.load())
        return false;
    happened.store(true);
    // errno is set before the -1 return, as the real call would leave it.
    errno = ENOSPC;
    return true;
}

} // namespace

void FailNthWrite(long n)
{
    // Counting is switched off while the others are reset and on again last, so no hook counts
    // against a half-reset state.
    counting.store(false);
    steps.store(0);
    failAt.store(n);
    happened.store(false);
    counting.store(true);
}

void StopWriteFaults() { counting.store(false); }

long WriteSteps() { return steps.load(); }

bool WriteFaultHappened() { return happened.load(); }

} // namespace qvt::test

using qvt::test::FailsNow;
using qvt::test::IsRegularFile;
using qvt::test::IsRegularPath;
using qvt::test::Next;

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    // counting is checked first so that no fstat is made when faults are off.
    if (qvt::test::counting.load() && FailsNow(IsRegularFile(fd)))
        return -1;
    return next(fd, buffer, count);
}

int fsync(int fd)
{
    static const auto next = Next<int (*)(int)>("fsync");
    if (qvt::test::counting.load() && FailsNow(IsRegularFile(fd)))
        return -1;
    return next(fd);
}

int fdatasync(int fd)
{
    static const auto next = Next<int (*)(int)>("fdatasync");
    if (qvt::test::counting.load() && FailsNow(IsRegularFile(fd)))
        return -1;
    return next(fd);
}

int rename(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    // The source path is examined before the real rename runs, while it still exists.
    if (qvt::test::counting.load() && FailsNow(IsRegularPath(AT_FDCWD, from)))
        return -1;
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    if (qvt::test::counting.load() && FailsNow(IsRegularPath(fromDir, from)))
        return -1;
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (qvt::test::counting.load() && FailsNow(IsRegularPath(fromDir, from)))
        return -1;
    return next(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    if (qvt::test::counting.load() && FailsNow(IsRegularPath(AT_FDCWD, from)))
        return -1;
    return next(from, to);
}

} // extern "C"
