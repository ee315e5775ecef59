/*
 * Keeps a token bucket per address. admit finds or creates the bucket, refills it for the time
 * passed, then takes one attempt or reports the wait. Refilling happens only when a bucket is
 * looked at, so no timer is needed.
 */
#include "web/login_limiter.h"

#include <algorithm>
#include <cmath>

namespace vzcamd::web {

void LoginLimiter::refill(Bucket& bucket, Clock::time_point now) const {
    const double intervals = std::chrono::duration<double>(now - bucket.updated) /
                             std::chrono::duration<double>(limits_.refill);
    // Fractions are kept: 5 s at a 10 s interval adds 0.5. The cap stops a long quiet spell from
    // saving up more than burst.
    bucket.attempts = std::min<double>(limits_.burst, bucket.attempts + std::max(0.0, intervals));
    bucket.updated = now;
}

void LoginLimiter::forgetIdle(Clock::time_point now) {
    // An address whose bucket has filled up again is no different from a new one.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        refill(it->second, now);
        it = it->second.attempts >= limits_.burst ? buckets_.erase(it) : std::next(it);
    }
    // Still full: many addresses failing at once. The oldest go first.
    while (buckets_.size() >= limits_.addressesKept) {
        auto oldest = std::min_element(buckets_.begin(), buckets_.end(), [](auto& a, auto& b) {
            return a.second.updated < b.second.updated;
        });
        buckets_.erase(oldest);
    }
}

bool LoginLimiter::admit(const asio::ip::address& peer, Clock::time_point now,
                         std::chrono::seconds& retryAfter) {
    auto found = buckets_.find(peer);
    if (found == buckets_.end()) {
        if (buckets_.size() >= limits_.addressesKept) forgetIdle(now);
        found = buckets_.emplace(peer, Bucket{static_cast<double>(limits_.burst), now}).first;
    }
    Bucket& bucket = found->second;
    refill(bucket, now);
    if (bucket.attempts < 1) {
        const double wait =
            (1 - bucket.attempts) * std::chrono::duration<double>(limits_.refill).count();
        // Rounded up, so that a whole attempt is back by then: with 0.25 left and a 10 s interval,
        // 7.5 s becomes 8.
        retryAfter = std::chrono::seconds(static_cast<long>(std::ceil(wait)));
        return false;
    }
    bucket.attempts -= 1;
    return true;
}

}  // namespace vzcamd::web
