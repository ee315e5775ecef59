// HTTP Digest sign-in (RFC 7616, qop "auth", MD5 and SHA-256) against the
// users file, for the snapshot, the streams and the control page. Nonces
// are signed with a secret made at start and carry their time, so the
// server keeps no table of the nonces it hands out; a nonce older than the
// nonce lifetime is answered with stale=true, and each nonce count is
// accepted once.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "vzcamd/http/http_types.h"
#include "vzcamd/users.h"

namespace vzcamd::http {

struct DigestOutcome {
    UserRef user;        // null: not signed in
    bool stale = false;  // right password, expired nonce
    // Credentials were sent and were wrong: a failed sign-in for the count
    // (not so for none at all, nor for the right password on a stale nonce).
    bool failed = false;
};

class DigestAuthenticator {
  public:
    using Clock = std::chrono::system_clock;

    DigestAuthenticator(const UserList& users, std::string realm,
                        std::chrono::seconds nonceLifetime = std::chrono::seconds(300));

    // Checks the request's Authorization header.
    DigestOutcome check(const HttpRequest& request, Clock::time_point now = Clock::now());
    // A 401 answer with one challenge per algorithm, MD5 first: many
    // clients (VLC, Python's urllib) answer only the first challenge and
    // know no SHA-256.
    HttpResponse unauthorized(bool stale, Clock::time_point now = Clock::now()) const;
    std::string nonceAt(Clock::time_point now) const;

  private:
    bool nonceFresh(const std::string& nonce, Clock::time_point now, bool& signedByUs) const;
    bool countSeen(const std::string& nonce, const std::string& count, Clock::time_point now);

    const UserList& users_;
    std::string realm_;
    std::chrono::seconds nonceLifetime_;
    std::string secret_;
    // Nonce counts already used, per nonce, until the nonce expires.
    std::map<std::string, std::set<std::string>> countsSeen_;
};

// The parameters of a "Digest a=b, c="d"" header; false when it is not one
// or is malformed. Keys are lower-cased.
bool parseDigestHeader(std::string_view header, std::map<std::string, std::string>& fields);

// The user name a request's Digest credentials give, empty without one; for
// the sign-in count, before any password is checked.
std::string digestUserName(const HttpRequest& request);

}  // namespace vzcamd::http
