// WS-Security UsernameToken: the digest, the clock skew, and replays.
#include "vzcamd/onvif/ws_username_token.h"

#include <gtest/gtest.h>

#include "vzcamd/hashes.h"

namespace {

using namespace vzcamd;
using namespace vzcamd::onvif;
using Clock = std::chrono::system_clock;

constexpr const char* DIGEST_TYPE =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

UserList someUsers() {
    UserList users;
    users.add({"op", "pass word", UserLevel::operator_});
    return users;
}

Clock::time_point at(const char* text) {
    Clock::time_point t;
    EXPECT_TRUE(parseDateTime(text, t)) << text;
    return t;
}

UsernameToken tokenFor(const std::string& user, const std::string& password,
                       const std::string& nonce, const std::string& created) {
    UsernameToken token;
    token.username = user;
    token.nonce = base64Encode(nonce);
    token.created = created;
    token.passwordType = DIGEST_TYPE;
    token.password = base64Encode(digestBytes(HashKind::sha1, nonce + created + password));
    return token;
}

struct TokenCase {
    const char* name;
    const char* user;
    const char* password;
    const char* created;
    TokenVerdict verdict;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Verdict) {
    const TokenCase& c = GetParam();
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    const UserEntry* user = nullptr;
    const UsernameToken token = tokenFor(c.user, c.password, "sixteen byte nce", c.created);
    EXPECT_EQ(checker.check(token, user, at("2026-12-18T22:00:00Z")), c.verdict)
        << tokenVerdictText(checker.check(token, user, at("2026-12-18T22:00:00Z")));
    EXPECT_EQ(user != nullptr, c.verdict == TokenVerdict::accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenTable,
    ::testing::Values(
        TokenCase{"right", "op", "pass word", "2026-12-18T22:00:00Z", TokenVerdict::accepted},
        TokenCase{"fraction", "op", "pass word", "2026-12-18T22:00:00.123Z",
                  TokenVerdict::accepted},
        TokenCase{"offset", "op", "pass word", "2026-12-18T23:03:00+01:00", TokenVerdict::accepted},
        TokenCase{"fourMinutesAhead", "op", "pass word", "2026-12-18T22:04:59Z",
                  TokenVerdict::accepted},
        TokenCase{"sixMinutesAhead", "op", "pass word", "2026-12-18T22:06:00Z",
                  TokenVerdict::skewed},
        TokenCase{"sixMinutesBehind", "op", "pass word", "2026-12-18T21:54:00Z",
                  TokenVerdict::skewed},
        TokenCase{"wrongPassword", "op", "pass-word", "2026-12-18T22:00:00Z",
                  TokenVerdict::wrongPassword},
        TokenCase{"unknownUser", "nobody", "pass word", "2026-12-18T22:00:00Z",
                  TokenVerdict::unknownUser},
        TokenCase{"localTime", "op", "pass word", "2026-12-18T22:00:00", TokenVerdict::badCreated},
        TokenCase{"notATime", "op", "pass word", "yesterday", TokenVerdict::badCreated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsernameToken, ExactReplayIsRefusedNewCreatedWithSameNonceIsAccepted) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    const UserEntry* user = nullptr;
    const auto now = at("2026-12-18T22:00:00Z");
    const UsernameToken first = tokenFor("op", "pass word", "nonce-1", "2026-12-18T22:00:00Z");
    EXPECT_EQ(checker.check(first, user, now), TokenVerdict::accepted);
    EXPECT_EQ(checker.check(first, user, now + std::chrono::seconds(1)), TokenVerdict::replayed);
    const UsernameToken later = tokenFor("op", "pass word", "nonce-1", "2026-12-18T22:00:01Z");
    EXPECT_EQ(checker.check(later, user, now + std::chrono::seconds(1)), TokenVerdict::accepted);
    // The same token in another message (a second request sent within the
    // same millisecond) is not a replay of the first.
    EXPECT_EQ(checker.check(first, user, now, "<GetProfile/>"), TokenVerdict::accepted);
    EXPECT_EQ(checker.check(first, user, now, "<GetProfile/>"), TokenVerdict::replayed);
    // Past that burst the token carries no new message either: one taken off
    // the wire cannot sign a request of the taker's.
    EXPECT_EQ(checker.check(first, user, now + std::chrono::seconds(3), "<AbsoluteMove/>"),
              TokenVerdict::replayed);
    // Long after, the first token is refused for its age, not remembered.
    EXPECT_EQ(checker.check(first, user, now + std::chrono::minutes(20)), TokenVerdict::skewed);
}

TEST(UsernameToken, WrongPasswordIsNotRememberedAsSeen) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    const UserEntry* user = nullptr;
    const auto now = at("2026-12-18T22:00:00Z");
    UsernameToken token = tokenFor("op", "pass word", "n", "2026-12-18T22:00:00Z");
    UsernameToken forged = token;
    forged.password = base64Encode(std::string(20, 'x'));
    EXPECT_EQ(checker.check(forged, user, now), TokenVerdict::wrongPassword);
    EXPECT_EQ(checker.check(token, user, now), TokenVerdict::accepted);
}

TEST(UsernameToken, PasswordTextAndBadNonceAreRefused) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    const UserEntry* user = nullptr;
    const auto now = at("2026-12-18T22:00:00Z");
    UsernameToken text = tokenFor("op", "pass word", "n", "2026-12-18T22:00:00Z");
    text.passwordType =
        "http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordText";
    text.password = "pass word";
    EXPECT_EQ(checker.check(text, user, now), TokenVerdict::notDigest);
    UsernameToken badNonce = tokenFor("op", "pass word", "n", "2026-12-18T22:00:00Z");
    badNonce.nonce = "not base64!";
    EXPECT_EQ(checker.check(badNonce, user, now), TokenVerdict::badNonce);
}

TEST(DateTime, ParsesUtcForms) {
    EXPECT_EQ(at("2026-12-18T23:00:00+01:00"), at("2026-12-18T22:00:00Z"));
    EXPECT_EQ(at("2026-12-18T21:30:00-00:30"), at("2026-12-18T22:00:00Z"));
    Clock::time_point t;
    EXPECT_FALSE(parseDateTime("2026-13-18T22:00:00Z", t));
    EXPECT_FALSE(parseDateTime("2026-12-18 22:00:00Z", t));
    EXPECT_FALSE(parseDateTime("2026-12-18T22:00:00Zjunk", t));
    // Years the clock cannot hold are refused, not overflowed.
    EXPECT_FALSE(parseDateTime("0733-12-18T17:52:57.533Z", t));
    EXPECT_FALSE(parseDateTime("9999-12-31T23:59:59Z", t));
}

}  // namespace
