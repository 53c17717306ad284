#pragma once
// Faults of the disk for the tests, made real in a child process: a file-size
// limit (RLIMIT_FSIZE) makes writes beyond it fail with EFBIG, as on a full
// disk, or, with SIGXFSZ left at its default, makes the kernel kill the
// process in the middle of the write.

#include <functional>
#include <sys/resource.h>

namespace qvt::test {

enum class AtTheLimit {
    Fails,  ///< the write fails (EFBIG), as on a full disk
    Killed, ///< the process is killed in the write
};

/// Runs work in a child process whose files cannot grow beyond limitBytes.
/// Returns what work returned (the child's exit status), 255 when it raised
/// something, or 128 + the signal that killed the child.
int InChildWithFileLimit(rlim_t limitBytes, AtTheLimit atTheLimit, const std::function<int()>& work);

} // namespace qvt::test
