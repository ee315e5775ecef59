/*
 * Keeps the page's logins in a map keyed by their random id, and writes and reads the cookie that
 * carries it. create adds an entry, cookieFor gives its id to the browser, and find takes the id
 * back from a Cookie header and renews the idle time. The pointers and references handed out lead
 * into the map and hold only until that login is erased.
 */
#include "vzcamd/web/login_store.h"

#include <algorithm>

#include "vzcamd/hashes.h"

namespace vzcamd::web {

namespace {

// 256 bits from the system's random source, in hexadecimal.
std::string randomToken() {
    return hexOf(randomBytes(32));
}

}  // namespace

const PageLogin& LoginStore::create(LoginUser user, uint64_t controlClient, Clock::time_point now) {
    PageLogin login;
    login.id = randomToken();
    login.csrfToken = randomToken();
    login.user = std::move(user);
    login.number = nextNumber_++;
    login.controlClient = controlClient;
    login.created = now;
    login.lastUse = now;
    // The map entry copies login.id as its key before the login is moved into its value.
    auto [it, inserted] = logins_.emplace(login.id, std::move(login));
    return it->second;
}

const PageLogin* LoginStore::find(std::string_view cookieHeader, Clock::time_point now) {
    const std::string_view id = cookieValue(cookieHeader, LOGIN_COOKIE);
    if (id.empty()) return nullptr;
    auto it = logins_.find(std::string(id));
    if (it == logins_.end()) return nullptr;
    // Checked before lastUse is renewed; otherwise a late request would revive an idle login.
    if (expired(it->second, now)) {
        logins_.erase(it);
        return nullptr;
    }
    it->second.lastUse = now;
    return &it->second;
}

void LoginStore::remove(const std::string& id) {
    logins_.erase(id);
}

const PageLogin* LoginStore::withControlClient(uint64_t controlClient) const {
    for (const auto& [id, login] : logins_) {
        if (login.controlClient == controlClient) return &login;
    }
    return nullptr;
}

bool LoginStore::expired(const PageLogin& login, Clock::time_point now) const {
    // By default a login used every ten minutes still ends after 12 hours, because created never
    // moves.
    return now - login.lastUse >= limits_.idle || now - login.created >= limits_.maxAge;
}

std::string LoginStore::cookieFor(const PageLogin& login) const {
    // No Secure attribute: the server speaks plain HTTP, where a browser
    // would drop a Secure cookie. Max-Age ends it in the browser as well.
    return std::string(LOGIN_COOKIE) + "=" + login.id +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(limits_.maxAge.count());
}

std::string LoginStore::clearingCookie() {
    return std::string(LOGIN_COOKIE) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        // Without a further ';' find gives npos, cut to the length. For b in "a=1; b=2", end is 3,
        // " b=2" remains, and "2" is returned as a view into header.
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

bool csrfTokenMatches(const PageLogin& login, std::string_view header) {
    return !header.empty() && sameSecret(login.csrfToken, header);
}

}  // namespace vzcamd::web
