#include "vzcamd/deadline_timer.h"

#include <algorithm>

namespace vzcamd {

DeadlineTimer::DeadlineTimer(asio::io_context& loop, std::chrono::milliseconds minimumGap,
                             Check check)
    : timer_(loop), minimumGap_(minimumGap), check_(std::move(check)) {}

void DeadlineTimer::note(Clock::time_point deadline) {
    if (cancelled_ || (armedFor_ && *armedFor_ <= deadline)) return;
    arm(deadline);
}

void DeadlineTimer::cancel() {
    cancelled_ = true;
    armedFor_.reset();
    timer_.cancel();
}

void DeadlineTimer::arm(Clock::time_point at) {
    armedFor_ = at;
    // Setting the expiry aborts a wait already pending; its handler sees the
    // abort and leaves the new wait alone.
    timer_.expires_at(at);
    timer_.async_wait([this](const asio::error_code& ec) {
        if (!ec) due();
    });
}

void DeadlineTimer::due() {
    armedFor_.reset();
    const Clock::time_point now = Clock::now();
    const std::optional<Clock::time_point> next = check_(now);
    if (cancelled_ || !next) return;
    arm(std::max(*next, now + minimumGap_));
}

}  // namespace vzcamd
