// The page's logins: one per successful sign-in, named by a random
// 256-bit id in an HttpOnly, SameSite=Strict cookie, with its own token
// against cross-site request forgery. Logins end when idle for too long,
// at an absolute age, at logout, and the oldest when too many are open.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vzcamd/users.h"

namespace vzcamd::web {

inline constexpr std::string_view LOGIN_COOKIE = "vzcam_session";

struct LoginLimits {
    std::chrono::seconds idle{30 * 60};
    std::chrono::seconds maxAge{12 * 60 * 60};
    size_t maxLogins = 256;
};

// Who logged in, as the users file says.
struct LoginUser {
    std::string name;
    std::string level;                      // Administrator, Operator or User, as the page shows it
    UserLevel rank = UserLevel::anonymous;  // what the access policy judges
};

struct PageLogin {
    std::string id;         // the cookie's value
    std::string csrfToken;  // sent back by the page in X-CSRF-Token
    LoginUser user;
    uint64_t number = 0;         // names the login in the log
    uint64_t controlClient = 0;  // the login's identity for the control lock
    std::chrono::steady_clock::time_point created{};
    std::chrono::steady_clock::time_point lastUse{};
};

class LoginStore {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LoginStore(LoginLimits limits = {}) : limits_(limits) {}

    // A new login; call makeRoom first, so that the store stays bounded.
    const PageLogin& create(LoginUser user, uint64_t controlClient, Clock::time_point now);
    // Removes the expired logins and, when the store is still full, the
    // one used least recently; each is passed to ended before it goes.
    template <typename Ended>
    void makeRoom(Clock::time_point now, Ended ended) {
        expire(now, ended);
        if (logins_.size() < limits_.maxLogins) return;
        auto oldest = logins_.begin();
        for (auto it = logins_.begin(); it != logins_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        if (oldest == logins_.end()) return;
        ended(oldest->second);
        logins_.erase(oldest);
    }
    // The live login named by the Cookie header, its last use set to now;
    // nullptr when there is none or it has expired (then it is removed).
    const PageLogin* find(std::string_view cookieHeader, Clock::time_point now);
    // The login that holds the control client, or nullptr.
    const PageLogin* withControlClient(uint64_t controlClient) const;
    void remove(const std::string& id);
    // Ends every login of the user but the one with keepId (empty: none).
    template <typename Ended>
    void removeUser(const std::string& name, const std::string& keepId, Ended ended) {
        std::erase_if(logins_, [&](const auto& entry) {
            if (entry.second.user.name != name || entry.first == keepId) return false;
            ended(entry.second);
            return true;
        });
    }
    // Every login that has expired, removed; each is passed to ended first.
    template <typename Ended>
    void expire(Clock::time_point now, Ended ended) {
        std::erase_if(logins_, [&](const auto& entry) {
            if (!expired(entry.second, now)) return false;
            ended(entry.second);
            return true;
        });
    }
    void expire(Clock::time_point now) {
        expire(now, [](const PageLogin&) {});
    }
    size_t size() const { return logins_.size(); }

    // The Set-Cookie value that names the login, and one that clears it.
    std::string cookieFor(const PageLogin& login) const;
    static std::string clearingCookie();
    const LoginLimits& limits() const { return limits_; }

  private:
    bool expired(const PageLogin& login, Clock::time_point now) const;

    LoginLimits limits_;
    std::unordered_map<std::string, PageLogin> logins_;
    uint64_t nextNumber_ = 1;
};

// The value of one cookie in a Cookie header ("a=1; b=2"), or empty.
std::string_view cookieValue(std::string_view header, std::string_view name);

// Whether the request's X-CSRF-Token matches the login's.
bool csrfTokenMatches(const PageLogin& login, std::string_view header);

}  // namespace vzcamd::web
