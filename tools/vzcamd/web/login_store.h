// The page's logins: a session per successful login, named by a random
// 256-bit id in an HttpOnly, SameSite=Strict cookie, with its own token
// against cross-site request forgery. Sessions end when idle for too long,
// at an absolute age, at logout, and the oldest when too many are open.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "users.h"

namespace vzcamd::web {

inline constexpr std::string_view SESSION_COOKIE = "vzcam_session";

struct SessionLimits {
    std::chrono::seconds idle{30 * 60};
    std::chrono::seconds maxAge{12 * 60 * 60};
    size_t maxSessions = 256;
};

// Who logged in, as the users file says.
struct SessionUser {
    std::string name;
    std::string level;                      // Administrator, Operator or User, as the page shows it
    UserLevel rank = UserLevel::anonymous;  // what the access policy judges
};

struct WebSession {
    std::string id;         // the cookie's value
    std::string csrfToken;  // sent back by the page in X-CSRF-Token
    SessionUser user;
    uint64_t number = 0;         // names the session in the log
    uint64_t controlClient = 0;  // the session's identity for the control lock
    std::chrono::steady_clock::time_point created{};
    std::chrono::steady_clock::time_point lastUse{};
};

class SessionStore {
  public:
    using Clock = std::chrono::steady_clock;
    explicit SessionStore(SessionLimits limits = {}) : limits_(limits) {}

    // A new session; call makeRoom first, so that the store stays bounded.
    const WebSession& create(SessionUser user, uint64_t controlClient, Clock::time_point now);
    // Removes the expired sessions and, when the store is still full, the
    // one used least recently; each is passed to ended before it goes.
    template <typename Ended>
    void makeRoom(Clock::time_point now, Ended ended) {
        expire(now, ended);
        if (sessions_.size() < limits_.maxSessions) return;
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        if (oldest == sessions_.end()) return;
        ended(oldest->second);
        sessions_.erase(oldest);
    }
    // The live session named by the Cookie header, its last use set to now;
    // nullptr when there is none or it has expired (then it is removed).
    const WebSession* find(std::string_view cookieHeader, Clock::time_point now);
    // The session that holds the control client, or nullptr.
    const WebSession* withControlClient(uint64_t controlClient) const;
    void remove(const std::string& id);
    // Every session that has expired, removed; each is passed to ended first.
    template <typename Ended>
    void expire(Clock::time_point now, Ended ended) {
        std::erase_if(sessions_, [&](const auto& entry) {
            if (!expired(entry.second, now)) return false;
            ended(entry.second);
            return true;
        });
    }
    void expire(Clock::time_point now) {
        expire(now, [](const WebSession&) {});
    }
    size_t size() const { return sessions_.size(); }

    // The Set-Cookie value that names the session, and one that clears it.
    std::string cookieFor(const WebSession& session) const;
    static std::string clearingCookie();
    const SessionLimits& limits() const { return limits_; }

  private:
    bool expired(const WebSession& session, Clock::time_point now) const;

    SessionLimits limits_;
    std::unordered_map<std::string, WebSession> sessions_;
    uint64_t nextNumber_ = 1;
};

// The value of one cookie in a Cookie header ("a=1; b=2"), or empty.
std::string_view cookieValue(std::string_view header, std::string_view name);

// Whether the request's X-CSRF-Token matches the session's.
bool csrfTokenMatches(const WebSession& session, std::string_view header);

}  // namespace vzcamd::web
