// One count of failed sign-ins for every way in (the page's login, HTTP
// Digest, RTSP Digest, WS-UsernameToken), kept per address and per user
// name, so that passwords cannot be guessed at speed through whichever path
// happens to be the fastest. A few failures are free; after them each
// further failure makes the address and the name wait, twice as long each
// time up to a bound, and while one of them waits every attempt is refused
// before its password is looked at: a right password included, or the
// guessing would simply go on. Failures older than a while are forgotten,
// and the table is capped, the least recently seen going first.
//
// Any thread may call it (RTSP signs in on its own).
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vzcamd {

struct SignInLimits {
    int freeFailures = 5;                           // before the back-off begins
    std::chrono::milliseconds firstWait{2000};      // after the first failure beyond them
    std::chrono::milliseconds longestWait{300000};  // the doubling stops here
    std::chrono::milliseconds forgetAfter{900000};  // quiet this long: a clean slate
    std::chrono::milliseconds logInterval{60000};   // one refusal line per address per interval
    size_t entriesKept = 8192;                      // addresses and names together
};

class SignInLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    explicit SignInLimiter(SignInLimits limits = {}) : limits_(limits) {}

    // Before a password is checked: false, with the wait filled in, while
    // the address or the name (empty: none given) is backing off. way names
    // the path in the log ("HTTP Digest").
    bool admit(const asio::ip::address& peer, std::string_view user, std::string_view way,
               Clock::time_point now, std::chrono::seconds& retryAfter);
    bool admit(const asio::ip::address& peer, std::string_view user, std::string_view way,
               std::chrono::seconds& retryAfter) {
        return admit(peer, user, way, Clock::now(), retryAfter);
    }
    // A sign-in that was checked and failed.
    void failed(const asio::ip::address& peer, std::string_view user, std::string_view way,
                Clock::time_point now);
    void failed(const asio::ip::address& peer, std::string_view user, std::string_view way) {
        failed(peer, user, way, Clock::now());
    }

    size_t entries() const;

  private:
    struct Entry {
        std::string key;
        int failures = 0;
        Clock::time_point last{};       // the latest failure
        Clock::time_point waitUntil{};  // refused until then
        Clock::time_point logged{};     // the latest refusal line
        bool everLogged = false;
    };
    using Order = std::list<Entry>;  // most recently seen first

    Entry* find(const std::string& key, Clock::time_point now);
    Entry& touch(const std::string& key, Clock::time_point now);

    SignInLimits limits_;
    mutable std::mutex mutex_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace vzcamd
