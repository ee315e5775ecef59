// The one timer behind every session's deadline: armed only while a deadline
// is open, for the earliest one, and checked again for the next deadline the
// check reports. An io_context whose run() returns holds no pending wait, so
// a loop that returns is a loop that would sleep.
#include "vzcamd/deadline_timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vzcamd {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineTimer::Clock;

TEST(DeadlineTimer, WithNoDeadlineNothingWaits) {
    asio::io_context loop;
    int checks = 0;
    DeadlineTimer timer(loop, 1ms, [&](Clock::time_point) {
        ++checks;
        return std::optional<Clock::time_point>();
    });
    EXPECT_EQ(loop.run_for(10s), 0u);
    EXPECT_FALSE(timer.armed());
    EXPECT_EQ(checks, 0);
}

TEST(DeadlineTimer, TheEarliestNotedDeadlineIsCheckedOnceAndThenTheTimerRests) {
    asio::io_context loop;
    std::vector<Clock::time_point> checkedAt;
    DeadlineTimer timer(loop, 1ms, [&](Clock::time_point now) {
        checkedAt.push_back(now);
        return std::optional<Clock::time_point>();
    });
    const auto start = Clock::now();
    timer.note(start + 10h);
    timer.note(start + 20ms);
    timer.note(start + 5h);  // later than the one armed: changes nothing
    loop.run_for(10s);
    ASSERT_EQ(checkedAt.size(), 1u);
    EXPECT_GE(checkedAt[0], start + 20ms);
    EXPECT_FALSE(timer.armed());
}

TEST(DeadlineTimer, ADeadlineTheCheckReportsIsCheckedInItsTurnNoSoonerThanTheGap) {
    asio::io_context loop;
    std::vector<Clock::time_point> checkedAt;
    constexpr auto GAP = 30ms;
    DeadlineTimer timer(loop, GAP, [&](Clock::time_point now) {
        checkedAt.push_back(now);
        // Still open, and due at once: the gap holds the next check back.
        if (checkedAt.size() < 3) return std::optional<Clock::time_point>(now);
        return std::optional<Clock::time_point>();
    });
    timer.note(Clock::now() + 1ms);
    loop.run_for(10s);
    ASSERT_EQ(checkedAt.size(), 3u);
    EXPECT_GE(checkedAt[1] - checkedAt[0], GAP);
    EXPECT_GE(checkedAt[2] - checkedAt[1], GAP);
}

TEST(DeadlineTimer, CancelledItChecksNoMore) {
    asio::io_context loop;
    int checks = 0;
    DeadlineTimer timer(loop, 1ms, [&](Clock::time_point) {
        ++checks;
        return std::optional<Clock::time_point>();
    });
    timer.note(Clock::now() + 1ms);
    timer.cancel();
    timer.note(Clock::now() + 1ms);
    loop.run_for(10s);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(timer.armed());
}

}  // namespace
}  // namespace vzcamd
