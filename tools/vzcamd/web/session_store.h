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
    std::string level;  // Administrator, Operator or User
    bool mayControl = false;
};

struct WebSession {
    std::string id;         // the cookie's value
    std::string csrfToken;  // sent back by the page in X-CSRF-Token
    SessionUser user;
    uint64_t number = 0;  // names the session in the log and the control lock
    std::chrono::steady_clock::time_point created{};
    std::chrono::steady_clock::time_point lastUse{};
};

class SessionStore {
  public:
    using Clock = std::chrono::steady_clock;
    explicit SessionStore(SessionLimits limits = {}) : limits_(limits) {}

    const WebSession& create(SessionUser user, Clock::time_point now);
    // The live session named by the Cookie header, its last use set to now;
    // nullptr when there is none or it has expired (then it is removed).
    const WebSession* find(std::string_view cookieHeader, Clock::time_point now);
    void remove(const std::string& id);
    // Removes every expired session.
    void expire(Clock::time_point now);
    size_t size() const { return sessions_.size(); }

    // The Set-Cookie value that names the session, and one that clears it.
    std::string cookieFor(const WebSession& session) const;
    static std::string clearingCookie();
    const SessionLimits& limits() const { return limits_; }

  private:
    bool expired(const WebSession& session, Clock::time_point now) const;
    void removeOldest();

    SessionLimits limits_;
    std::unordered_map<std::string, WebSession> sessions_;
    uint64_t nextNumber_ = 1;
};

// The value of one cookie in a Cookie header ("a=1; b=2"), or empty.
std::string_view cookieValue(std::string_view header, std::string_view name);

// Whether the request's X-CSRF-Token matches the session's.
bool csrfTokenMatches(const WebSession& session, std::string_view header);

}  // namespace vzcamd::web
