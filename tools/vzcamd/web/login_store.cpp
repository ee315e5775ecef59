#include "web/login_store.h"

#include <algorithm>

#include "hashes.h"

namespace vzcamd::web {

namespace {

// 256 bits from the system's random source, in hexadecimal.
std::string randomToken() {
    return hexOf(randomBytes(32));
}

}  // namespace

const WebSession& SessionStore::create(SessionUser user, uint64_t controlClient,
                                       Clock::time_point now) {
    WebSession session;
    session.id = randomToken();
    session.csrfToken = randomToken();
    session.user = std::move(user);
    session.number = nextNumber_++;
    session.controlClient = controlClient;
    session.created = now;
    session.lastUse = now;
    auto [it, inserted] = sessions_.emplace(session.id, std::move(session));
    return it->second;
}

const WebSession* SessionStore::find(std::string_view cookieHeader, Clock::time_point now) {
    const std::string_view id = cookieValue(cookieHeader, SESSION_COOKIE);
    if (id.empty()) return nullptr;
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return nullptr;
    if (expired(it->second, now)) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second.lastUse = now;
    return &it->second;
}

void SessionStore::remove(const std::string& id) {
    sessions_.erase(id);
}

const WebSession* SessionStore::withControlClient(uint64_t controlClient) const {
    for (const auto& [id, session] : sessions_) {
        if (session.controlClient == controlClient) return &session;
    }
    return nullptr;
}

bool SessionStore::expired(const WebSession& session, Clock::time_point now) const {
    return now - session.lastUse >= limits_.idle || now - session.created >= limits_.maxAge;
}

std::string SessionStore::cookieFor(const WebSession& session) const {
    // No Secure attribute: the server speaks plain HTTP, where a browser
    // would drop a Secure cookie. Max-Age ends it in the browser as well.
    return std::string(SESSION_COOKIE) + "=" + session.id +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(limits_.maxAge.count());
}

std::string SessionStore::clearingCookie() {
    return std::string(SESSION_COOKIE) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
    }
    return {};
}

bool csrfTokenMatches(const WebSession& session, std::string_view header) {
    return !header.empty() && sameSecret(session.csrfToken, header);
}

}  // namespace vzcamd::web
