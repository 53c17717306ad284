#pragma once
// Work run in a child process of the test, for what must not reach the rest
// of the test program: a file-size limit, a process-wide setting of a
// library. The child ends with _exit, so no destructor or exit handler of
// the parent's objects runs twice.

#include <functional>

namespace qvt::test {

/// Runs prepare and then work in a forked child. Returns what work returned
/// (the child's exit status, 0..254), 255 when prepare or work raised
/// something, or 128 + the signal that killed the child.
int InChild(const std::function<int()>& work, const std::function<void()>& prepare = {});

} // namespace qvt::test
