/*
 * Lets one caller ask while those that arrive meanwhile sleep until round_ moves on and then take
 * last_.
 */
#include "devices/shared_inquiry.h"

namespace vz::devices {

bool SharedInquiry::shared(int16_t* value) {
    platform::MutexLock lock(mutex_);
    if (asking_) {
        const uint64_t round = round_;
        const auto deadline = std::chrono::steady_clock::now() + SHARE_BOUND;
        // The round ends the wait, not asking_: a new asker may have set asking_ again before this
        // thread wakes.
        while (round_ == round && std::chrono::steady_clock::now() < deadline) {
            answered_.waitUntil(lock, deadline);
        }
        if (round_ != round) {
            *value = last_;
            return true;
        }
    }
    asking_ = true;
    return false;
}

void SharedInquiry::answered(int16_t value) {
    platform::MutexLock lock(mutex_);
    asking_ = false;
    last_ = value;
    ++round_;
    answered_.notifyAll();
}

}  // namespace vz::devices
