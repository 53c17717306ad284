/*
 * TCriticalSection can be entered again by the thread that holds it, and it keeps other threads
 * out until every Enter has a matching Leave. The guard enters in its constructor and leaves when
 * destroyed. TryEnter reports whether entry succeeded without blocking.
 */
#include "platform/rtl/Lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qvt {
namespace {

TEST(CriticalSection, SameThreadMayEnterAgain)
{
    TCriticalSection section;
    TCriticalSectionGuard outer(section);
    TCriticalSectionGuard inner(section); // would deadlock on a plain mutex
    // This is a third entry by the owning thread, so one Leave balances it before the two guards
    // release.
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
}

TEST(CriticalSection, OtherThreadIsKeptOutUntilEveryEnterIsLeft)
{
    TCriticalSection section;
    // TryEnter must run on another thread to test exclusion, and join comes before entered is
    // read.
    auto otherThreadGetsIn = [&] {
        bool entered = false;
        std::thread([&] {
            entered = section.TryEnter();
            if (entered)
                section.Leave();
        }).join();
        return entered;
    };

    section.Enter();
    section.Enter();
    EXPECT_FALSE(otherThreadGetsIn());
    section.Leave();
    EXPECT_FALSE(otherThreadGetsIn()); // still held once
    section.Leave();
    EXPECT_TRUE(otherThreadGetsIn());
}

TEST(CriticalSection, GuardSerialisesUpdates)
{
    TCriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TCriticalSectionGuard guard(section);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The total reaches 40000 only if increments from the four threads never interleave.
    EXPECT_EQ(counter, 40000);
}

} // namespace
} // namespace qvt
