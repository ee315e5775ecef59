// WS-Security UsernameToken sign-in for SOAP requests: PasswordDigest is
// Base64(SHA-1(nonce + created + password)), with the nonce decoded from
// Base64 and created as the client wrote it. A token whose created time is
// more than the allowed skew away from the server's clock is refused, and so
// is an exact replay (the same user, nonce and created time); a client that
// reuses its nonce with a new created time is accepted, as one common
// client library does that. That library also sends two different requests
// within one millisecond under one nonce and created time; so a token may
// carry other messages for a short burst after its first use (BURST), never
// the same message twice. After the burst any use of it is a replay: a token
// taken off the wire cannot be put in front of a request of the taker's.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>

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

// Parses xsd:dateTime as a UTC time ("2026-12-18T22:12:31Z", fractions and
// +hh:mm offsets taken); false on anything else.
bool parseDateTime(std::string_view text, std::chrono::system_clock::time_point& time);

class UsernameTokenChecker {
  public:
    using Clock = std::chrono::system_clock;

    UsernameTokenChecker(const UserList& users,
                         std::chrono::seconds allowedSkew = std::chrono::seconds(300));

    // On acceptance user points at the signed-in user. message: the whole
    // request the token came in.
    TokenVerdict check(const UsernameToken& token, const UserEntry*& user,
                       Clock::time_point now = Clock::now(), std::string_view message = {});

  private:
    void forgetExpired(Clock::time_point now);

    const UserList& users_;
    std::chrono::seconds allowedSkew_;
    // Tokens seen within the skew window, by user, nonce and created time;
    // an older one is refused as skewed anyway, so nothing older need be kept.
    using TokenKey = std::tuple<std::string, std::string, std::string>;
    struct FirstUse {
        Clock::time_point at;
        std::set<std::string> messages;  // digests of the messages it came in
    };
    std::map<TokenKey, FirstUse> seen_;
    std::deque<std::pair<Clock::time_point, TokenKey>> seenOrder_;
};

}  // namespace vzcamd::onvif
