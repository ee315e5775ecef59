// Waiting, bounded, for what another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace vz::test_support {

// Asks condition until it answers true, pausing poll between asks, for at
// most limit; whether it came true. It is asked at least once, and once
// more as the limit passes, so a pause that ends late costs no answer. The
// defaults suit a simulated head's moves.
bool eventually(const std::function<bool()>& condition,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(10),
                std::chrono::steady_clock::duration poll = std::chrono::milliseconds(20));

}  // namespace vz::test_support
