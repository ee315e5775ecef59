// How many discovery answers may go out: a bucket that refills at a steady
// rate, so that a flood of probes (perhaps with a forged source) costs the
// network no more than a trickle of replies.
#pragma once

#include <algorithm>
#include <chrono>

namespace vzcamd::onvif {

class AnswerBudget {
  public:
    using Clock = std::chrono::steady_clock;

    AnswerBudget(double perSecond, double burst)
        : perSecond_(perSecond), burst_(burst), tokens_(burst) {}

    // True, and one answer spent, when the budget has one at this time.
    bool take(Clock::time_point now) {
        if (started_) {
            const std::chrono::duration<double> elapsed = now - last_;
            tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed.count()) * perSecond_);
        }
        started_ = true;
        last_ = now;
        if (tokens_ < 1.0) return false;
        tokens_ -= 1.0;
        return true;
    }

  private:
    double perSecond_;
    double burst_;
    double tokens_;
    bool started_ = false;
    Clock::time_point last_{};
};

}  // namespace vzcamd::onvif
