// Bounds the login attempts from one address, so that passwords cannot be
// tried at speed: each address has a few attempts at once, given back one
// at a time as the interval passes. Successful logins count as well, so that
// one known account does not reopen the way to guessing the others.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <map>

namespace vzcamd::web {

struct LoginLimits {
    int burst = 5;                            // attempts in a row
    std::chrono::milliseconds refill{10000};  // one attempt back per interval
    size_t addressesKept = 4096;              // beyond this, idle addresses are forgotten
};

class LoginLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LoginLimiter(LoginLimits limits = {}) : limits_(limits) {}

    // Counts one attempt; false, with the wait until the next one filled in,
    // when the address has none left.
    bool admit(const asio::ip::address& peer, Clock::time_point now,
               std::chrono::seconds& retryAfter);

  private:
    struct Bucket {
        double attempts = 0;  // attempts left
        Clock::time_point updated{};
    };
    void refill(Bucket& bucket, Clock::time_point now) const;
    void forgetIdle(Clock::time_point now);

    LoginLimits limits_;
    std::map<asio::ip::address, Bucket> buckets_;
};

}  // namespace vzcamd::web
