#pragma once
// A full disk at a chosen moment, for the tests of one program: the program
// that links WriteFaults.cpp takes over the C library's write, fsync,
// fdatasync, rename, renameat, renameat2 and link (the library calls them
// through the dynamic linker, which finds the program's own first), counts
// every such step on a regular file once counting is on, and makes the
// chosen one fail with ENOSPC, as a disk that fills up would. Sockets,
// pipes and terminals pass untouched, so the local servers and the test
// output never see a fault. Nothing of this is in the library.
//
// Only the test programs tests/CMakeLists.txt names link it.

namespace qvt::test {

/// Counts the write steps from now on; the n-th (from 1) fails with ENOSPC
/// and the ones after it succeed. n = 0 only counts.
void FailNthWrite(long n);
/// Stops counting and failing.
void StopWriteFaults();
/// Write steps to regular files counted since the last FailNthWrite.
long WriteSteps();
/// True when the n-th step was reached (and so failed) since FailNthWrite(n).
bool WriteFaultHappened();

} // namespace qvt::test
