/*
 * Keeps its entries in a list ordered by latest use, with a hash index from key to list position;
 * one mutex guards both, and find and touch expect it held. A sign-in path calls admit before it
 * checks a password and failed when the check goes wrong. A success is not reported here, so a
 * count ends only by quiet time or by eviction.
 */
#include "vzcamd/sign_in_limiter.h"

#include <algorithm>

#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"

namespace vzcamd {

namespace {

// The prefixes keep an address apart from a user name spelled the same way.
std::string addressKey(const asio::ip::address& peer) {
    return "a " + peer.to_string();
}

std::string nameKey(std::string_view user) {
    return "u " + std::string(user);
}

}  // namespace

// Drops an entry on lookup once it has been quiet for forgetAfter, but not while its wait still
// runs. It does not change the order.
SignInLimiter::Entry* SignInLimiter::find(const std::string& key, Clock::time_point now) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    Entry& entry = *found->second;
    if (now >= entry.waitUntil && now - entry.last >= limits_.forgetAfter) {
        order_.erase(found->second);
        index_.erase(found);
        return nullptr;
    }
    return &entry;
}

SignInLimiter::Entry& SignInLimiter::touch(const std::string& key, Clock::time_point now) {
    if (Entry* entry = find(key, now)) {
        auto at = index_.at(key);
        // Splicing relinks the node without invalidating its iterator, so index_ stays right.
        order_.splice(order_.begin(), order_, at);
        return *entry;
    }
    // Makes room before inserting; a limit of 0 is treated as 1.
    while (!order_.empty() && order_.size() >= std::max<size_t>(limits_.entriesKept, 1)) {
        index_.erase(order_.back().key);
        order_.pop_back();
    }
    // Seen now: an entry made only to note a logged refusal must not look
    // long forgotten at once.
    order_.push_front(Entry{key});
    order_.front().last = now;
    index_.emplace(key, order_.begin());
    return order_.front();
}

// The later of the address's and the name's waits decides.
bool SignInLimiter::admit(const asio::ip::address& peer, std::string_view user,
                          std::string_view way, Clock::time_point now,
                          std::chrono::seconds& retryAfter) {
    std::lock_guard lock(mutex_);
    Entry* address = find(addressKey(peer), now);
    Entry* name = user.empty() ? nullptr : find(nameKey(user), now);
    Clock::time_point until = now;
    for (Entry* entry : {address, name}) {
        if (entry && entry->waitUntil > until) until = entry->waitUntil;
    }
    if (until <= now) return true;
    countUp(metrics().signInsRefused);
    // Rounded up, so 1200 ms left is told as 2 s and a client that obeys does not return too
    // early.
    retryAfter = std::chrono::ceil<std::chrono::seconds>(until - now);
    // One line per address and interval: a client that loops must not fill
    // the log as fast as it asks.
    Entry& logged = address ? *address : touch(addressKey(peer), now);
    if (!logged.everLogged || now - logged.logged >= limits_.logInterval) {
        logged.everLogged = true;
        logged.logged = now;
        logAt(LogLevel::warn, LogField{"way", std::string(way)}, ": sign-in attempts from ",
              LogField{"peer", peer.to_string()}, " as \"", LogField{"user", peerText(user)},
              "\" refused for ", retryAfter.count(), " s after repeated failures");
    }
    return false;
}

void SignInLimiter::failed(const asio::ip::address& peer, std::string_view user,
                           std::string_view way, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    countUp(metrics().signInsRefused);
    logAt(LogLevel::warn, LogField{"way", std::string(way)}, ": failed sign-in as \"",
          LogField{"user", peerText(user)}, "\" from ", LogField{"peer", peer.to_string()});
    // With the default limits, failures 1 to 5 cost nothing, the 6th waits 2 s, the 7th 4 s, the
    // 13th 256 s, and from the 14th on it is 300 s. The doubling stops once past the bound, so a
    // long run of failures cannot overflow it.
    auto count = [&](Entry& entry) {
        if (now - entry.last >= limits_.forgetAfter) entry.failures = 0;
        entry.last = now;
        ++entry.failures;
        const int beyond = entry.failures - limits_.freeFailures;
        if (beyond <= 0) return;
        auto wait = limits_.firstWait;
        for (int i = 1; i < beyond && wait < limits_.longestWait; ++i) wait *= 2;
        entry.waitUntil = now + std::min(wait, limits_.longestWait);
    };
    // The address is counted before the name is touched, because touch may evict an entry and
    // leave a reference to it dangling.
    count(touch(addressKey(peer), now));
    if (!user.empty()) count(touch(nameKey(user), now));
}

size_t SignInLimiter::entries() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

}  // namespace vzcamd
