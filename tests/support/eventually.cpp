/*
 * Polls a condition against a steady-clock deadline fixed at entry, so time spent inside the
 * condition counts towards the limit.
 */
#include "tests/support/eventually.h"

#include <algorithm>
#include <thread>

namespace vz::test_support {

bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration poll) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // With 5 ms left and a 20 ms poll, this sleeps about 5 ms.
        std::this_thread::sleep_for(std::min(poll, deadline - now));
    }
}

}  // namespace vz::test_support
