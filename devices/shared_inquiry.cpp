/*
 * Lets one caller put the question while callers arriving meanwhile sleep, then take its answer
 * once the round counter has moved on.
 */
#include "devices/shared_inquiry.h"

namespace vz::devices {

int16_t SharedInquiry::answer(int16_t (*ask)()) {
    {
        platform::MutexLock lock(mutex_);
        if (asking_) {
            const uint64_t round = round_;
            const auto deadline = std::chrono::steady_clock::now() + SHARE_BOUND;
            while (round_ == round && std::chrono::steady_clock::now() < deadline) {
                answered_.waitUntil(lock, deadline);
            }
            if (round_ != round) return last_;
        }
        asking_ = true;
    }
    // Asked with the mutex free, so that others can come in and wait.
    const int16_t value = ask();
    platform::MutexLock lock(mutex_);
    asking_ = false;
    last_ = value;
    ++round_;
    answered_.notifyAll();
    return value;
}

}  // namespace vz::devices
