#pragma once
// TCriticalSection: a lock that the thread holding it may enter again, as the
// Windows critical section the component model relies on (a locked operation
// that calls another locked operation of the same object must not deadlock).
// Every Enter needs its Leave; TCriticalSectionGuard pairs them for a scope.

#include <mutex>

namespace qvt {

class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    /// Waits until the lock is free or already held by this thread.
    void Enter() { mutex_.lock(); }
    /// Releases one Enter (or successful TryEnter) of this thread.
    void Leave() { mutex_.unlock(); }
    /// Enters without waiting; false when another thread holds the lock.
    bool TryEnter() { return mutex_.try_lock(); }
    /// Delphi's other names for Enter and Leave.
    void Acquire() { Enter(); }
    void Release() { Leave(); }

    // BasicLockable/Lockable, so std::lock_guard and std::unique_lock work too.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

/// Enters the critical section for the lifetime of the guard.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
    ~TCriticalSectionGuard() { section_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& section_;
};

} // namespace qvt
