// The bounded wait the tests share: it answers as soon as the condition
// holds, gives up once the limit has passed, and asks once more at the limit
// however long the pause between asks.
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vz::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Eventually, AnswersAtOnceWhenTheConditionHolds) {
    int asked = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(eventually([&] { return ++asked > 0; }, 10s, 10s));
    EXPECT_EQ(asked, 1);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Eventually, GivesUpOnceTheLimitHasPassed) {
    int asked = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(eventually(
        [&] {
            ++asked;
            return false;
        },
        50ms, 5ms));
    const Clock::duration took = Clock::now() - start;
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 2s);
    EXPECT_GE(asked, 2);
}

// A pause longer than the limit is cut short: the last ask comes at the
// limit, and a condition that held by then counts.
TEST(Eventually, AsksOnceMoreAtTheLimit) {
    int asked = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(eventually([&] { return ++asked == 2; }, 30ms, 10s));
    const Clock::duration took = Clock::now() - start;
    EXPECT_EQ(asked, 2);
    EXPECT_GE(took, 30ms);
    EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace vz::test_support
