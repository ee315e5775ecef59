// WS-Security UsernameToken sign-in for SOAP requests: PasswordDigest is
// Base64(SHA-1(nonce + created + password)), with the nonce decoded from
// Base64 and created as the client wrote it. A token whose created time is
// more than the allowed skew away from the server's clock is refused.
//
// libonvif stamps its tokens to the millisecond, so requests it sends
// within one millisecond share a token: different Gets, and a Stop of pan
// and tilt with one of zoom. So a token (user, nonce and created time) may
// come again for a short window, but only on a read-only request after a
// read-only one, a Stop after anything, or a request byte for byte the same
// as its first when repeating it changes nothing more (a move to a
// position). Anything else needs a token never seen before, so a token
// taken off the wire, or off a Get or a Stop, moves nothing (a Stop is all
// it can do, for that moment). A client that reuses its nonce with a
// new created time is accepted, as another library does that. The cache of tokens seen holds
// fixed-size digests, so a flood of long tokens costs no more than short
// ones, and nonces longer than NONCE_BYTES_MAX are refused outright.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "vzcamd/users.h"

namespace vzcamd::onvif {

struct UsernameToken {
    std::string username;
    std::string password;      // the digest, Base64
    std::string passwordType;  // the Type attribute; empty is taken as text
    std::string nonce;         // Base64
    std::string created;       // xsd:dateTime
};

enum class TokenVerdict {
    accepted,
    unknownUser,
    wrongPassword,
    notDigest,  // PasswordText or another type: refused, never sent in the clear
    badNonce,
    badCreated,
    skewed,
    replayed,
};

const char* tokenVerdictText(TokenVerdict verdict);

// Nonces are 16 or 20 bytes from every client seen; anything far longer
// serves only to fill memory.
inline constexpr size_t NONCE_BYTES_MAX = 64;

// Parses xsd:dateTime as a UTC time ("2026-12-18T22:12:31Z", fractions and
// +hh:mm offsets taken); false on anything else.
bool parseDateTime(std::string_view text, std::chrono::system_clock::time_point& time);

class UsernameTokenChecker {
  public:
    using Clock = std::chrono::system_clock;

    UsernameTokenChecker(const UserList& users,
                         std::chrono::seconds allowedSkew = std::chrono::seconds(300));

    // What the request the token came in does.
    enum class Use {
        read,        // changes nothing (a Get)
        stop,        // stops the camera, and no more
        idempotent,  // a change that its repetition leaves as it is (a move to a position)
        change,
    };
    // On acceptance user points at the signed-in user. message: the whole
    // request.
    TokenVerdict check(const UsernameToken& token, UserRef& user,
                       Clock::time_point now = Clock::now(), Use use = Use::change,
                       std::string_view message = {});

    // Tokens remembered, and the bytes they take at most.
    size_t remembered() const { return seen_.size(); }
    static size_t bytesPerToken();

  private:
    void forgetExpired(Clock::time_point now);

    const UserList& users_;
    std::chrono::seconds allowedSkew_;
    // Tokens seen within the skew window, by a digest of user, nonce and
    // created time; an older one is refused as skewed anyway, so nothing
    // older need be kept.
    using TokenKey = std::array<unsigned char, 32>;
    struct FirstUse {
        Clock::time_point at;
        Use use = Use::change;
        std::array<unsigned char, 32> message{};  // digest of the first request
        uint8_t uses = 1;
    };
    std::map<TokenKey, FirstUse> seen_;
    std::deque<std::pair<Clock::time_point, TokenKey>> seenOrder_;
};

}  // namespace vzcamd::onvif
