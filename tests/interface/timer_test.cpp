// The timer thread: periodic ticks under the library lock, KillTimer from
// inside the callback and from outside, and stopAllTimers at unload, also
// while a tick is waiting for the library lock.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/library_lock.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;
using vz::platform::threadTimerProcs;
using vz::test_support::eventually;

std::atomic<int> ticks;
std::atomic<uint16_t> killFromInsideAfter;
std::atomic<int> overlap;
std::atomic<bool> inCallback;

void countingCallback(uint16_t, uint16_t message, uint16_t timerId, uint32_t) {
    EXPECT_EQ(message, vz::platform::WM_TIMER);
    if (inCallback.exchange(true)) ++overlap;
    int n = ++ticks;
    if (killFromInsideAfter != 0 && n >= killFromInsideAfter)
        threadTimerProcs().KillTimer(0, timerId);
    inCallback = false;
}

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ticks = 0;
        killFromInsideAfter = 0;
        overlap = 0;
        inCallback = false;
    }
    void TearDown() override { vz::platform::stopAllTimers(); }
};

TEST_F(TimerTest, TicksUntilKilledFromOutside) {
    auto procs = threadTimerProcs();
    uint16_t id = procs.SetTimer(0, 0, 10, countingCallback);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(eventually([] { return ticks >= 3; }, 5s, 1ms));
    {
        vz::platform::LibraryCall call;  // as an exported call would
        EXPECT_EQ(procs.KillTimer(0, id), 1);
    }
    int after = ticks;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks, after);
    EXPECT_EQ(procs.KillTimer(0, id), 0);
    EXPECT_EQ(overlap, 0);
}

TEST_F(TimerTest, KillFromInsideTheCallbackStopsAtOnce) {
    killFromInsideAfter = 2;
    auto procs = threadTimerProcs();
    ASSERT_NE(procs.SetTimer(0, 0, 5, countingCallback), 0);
    ASSERT_TRUE(eventually([] { return ticks >= 2; }, 5s, 1ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, CallbackHoldsTheLibraryLock) {
    auto procs = threadTimerProcs();
    uint16_t id;
    {
        // While a call holds the lock, no tick can run.
        vz::platform::LibraryCall call;
        id = procs.SetTimer(0, 0, 5, countingCallback);
        std::this_thread::sleep_for(40ms);
        EXPECT_EQ(ticks, 0);
    }
    ASSERT_TRUE(eventually([] { return ticks >= 1; }, 5s, 1ms));
    procs.KillTimer(0, id);
}

TEST_F(TimerTest, StopAllTimersEndsEveryTimer) {
    auto procs = threadTimerProcs();
    ASSERT_NE(procs.SetTimer(0, 0, 5, countingCallback), 0);
    ASSERT_NE(procs.SetTimer(0, 0, 7, countingCallback), 0);
    ASSERT_TRUE(eventually([] { return ticks >= 4; }, 5s, 1ms));
    vz::platform::stopAllTimers();
    int after = ticks;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(ticks, after);
    // The service starts again for a later timer.
    uint16_t id = procs.SetTimer(0, 0, 5, countingCallback);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(eventually([&] { return ticks > after; }, 5s, 1ms));
}

// Another thread's call holds the library lock while a timer falls due, so
// the tick waits for the lock; the unload stops every timer meanwhile. The
// test thread learns that the lock is held through a relaxed flag, which
// orders nothing: the only ordering between the stop and the waiting tick is
// what the timer service itself provides, which is what the thread-sanitizer
// build checks.
TEST_F(TimerTest, StopAllTimersWhileATickWaitsForTheLibraryLock) {
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> holding{false};
        std::thread caller([&] {
            vz::platform::LibraryCall call;
            ASSERT_NE(threadTimerProcs().SetTimer(0, 0, 1, countingCallback), 0);
            holding.store(true, std::memory_order_relaxed);
            std::this_thread::sleep_for(60ms);
        });
        ASSERT_TRUE(eventually([&] { return holding.load(std::memory_order_relaxed); }, 5s, 1ms));
        std::this_thread::sleep_for(20ms);  // the timer falls due meanwhile
        vz::platform::stopAllTimers();
        caller.join();
        int after = ticks;
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(ticks, after);
    }
}

}  // namespace
