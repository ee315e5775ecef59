// One timer for the deadlines of every session (a hello not yet sent, a frame
// begun and not finished, replies not taken up). It is armed only while some
// session has a deadline, for the earliest one, so that a server whose
// clients are all quiet between requests, or that has none, is not woken.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>

namespace vzcamd {

class DeadlineTimer {
  public:
    using Clock = std::chrono::steady_clock;
    // Runs when a deadline noted is due: closes what is past and returns the
    // earliest deadline still open, if any.
    using Check = std::function<std::optional<Clock::time_point>(Clock::time_point now)>;

    // minimumGap: the least time between two checks, so that many deadlines
    // spread over time are checked together rather than one wake-up each;
    // a deadline is acted on within that much of passing.
    DeadlineTimer(asio::io_context& loop, std::chrono::milliseconds minimumGap, Check check);

    // Makes sure a check runs at or soon after deadline. Cheap when one runs
    // before it already, as on every reply of a busy connection.
    void note(Clock::time_point deadline);
    // No more checks.
    void cancel();
    bool armed() const { return armedFor_.has_value(); }

  private:
    void arm(Clock::time_point at);
    void due();

    asio::steady_timer timer_;
    const std::chrono::milliseconds minimumGap_;
    Check check_;
    std::optional<Clock::time_point> armedFor_;
    bool cancelled_ = false;
};

}  // namespace vzcamd
