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

// "op" is the only user, so any other name in a token must come out as unknownUser.
UserList someUsers() {
    UserList users;
    users.add({"op", "pass word", UserLevel::operator_});
    return users;
}

// A text that does not parse records a failure but still returns, with t left at the clock's
// epoch. ASSERT_TRUE cannot be used here because the function returns a value.
Clock::time_point at(const char* text) {
    Clock::time_point t;
    EXPECT_TRUE(parseDateTime(text, t)) << text;
    return t;
}

// Builds a token as a client does: the digest is SHA-1 over the raw nonce, the Created text and
// the password, while the nonce travels in Base64. Created is hashed as written, so a time with an
// offset such as +01:00 must not be normalized first.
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

// One token and the verdict it must get when the checker's clock stands at 22:00:00Z.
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
    // Each row gets its own checker. All rows share one nonce, and a shared checker could take a
    // later row for a replay.
    UsernameTokenChecker checker(users);
    UserRef user;
    const UsernameToken token = tokenFor(c.user, c.password, "sixteen byte nce", c.created);
    // The streamed text is evaluated only when the comparison fails, so a passing row checks its
    // token once. A second check would count as another use of the token.
    EXPECT_EQ(checker.check(token, user, at("2026-12-18T22:00:00Z")), c.verdict)
        << tokenVerdictText(checker.check(token, user, at("2026-12-18T22:00:00Z")));
    // The user is handed out only with an accepted token; every refusal must leave it null.
    EXPECT_EQ(user != nullptr, c.verdict == TokenVerdict::accepted);
}

// The skew limit is bracketed on the far side by 22:04:59, accepted at 4 min 59 s ahead, and
// 22:06:00, refused. The offset row's 23:03+01:00 is 22:03Z, three minutes ahead, so it passes. A
// time without a zone is badCreated, not read as UTC.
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

// A token's second use, by what it first came with and what it comes with
// now: reads may share a token for a moment, and a Stop be sent twice; a
// change never.
using Use = UsernameTokenChecker::Use;

// Both uses present the same token. Only the kind of use, the message and the checker's time
// differ, and verdict is what the second use must get.
struct ReuseCase {
    const char* name;
    Use first;
    const char* firstMessage;
    Use again;
    const char* againMessage;
    int secondsLater;
    TokenVerdict verdict;
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(TokenReuse, Verdict) {
    const ReuseCase& c = GetParam();
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    UserRef user;
    const auto now = at("2026-12-18T22:00:00Z");
    const UsernameToken token = tokenFor("op", "pass word", "nonce-1", "2026-12-18T22:00:00Z");
    // The second use means nothing unless the first was accepted, so a failure here ends the row.
    ASSERT_EQ(checker.check(token, user, now, c.first, c.firstMessage), TokenVerdict::accepted);
    // The time is an argument, so the test moves it forward without waiting. The token's own
    // Created stays the same and is still within the skew limit after three seconds.
    EXPECT_EQ(checker.check(token, user, now + std::chrono::seconds(c.secondsLater), c.again,
                            c.againMessage),
              c.verdict);
}

// Two reads at the same moment may carry different messages, but a repeated idempotent call must
// carry the same one: Stop then Stop passes, Stop then AbsoluteMove does not. A stop may follow a
// change at once. A change is refused after a read or another change, and a read is refused after
// a change. Three seconds later even an identical read or Stop is a replay.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenReuse,
    ::testing::Values(ReuseCase{"sameGetAtOnce", Use::read, "<GetProfiles/>", Use::read,
                                "<GetProfiles/>", 0, TokenVerdict::accepted},
                      ReuseCase{"anotherGetAtOnce", Use::read, "<GetProfiles/>", Use::read,
                                "<GetProfile/>", 0, TokenVerdict::accepted},
                      ReuseCase{"getLater", Use::read, "<GetProfiles/>", Use::read,
                                "<GetProfiles/>", 3, TokenVerdict::replayed},
                      ReuseCase{"getThenMove", Use::read, "<GetStatus/>", Use::idempotent,
                                "<AbsoluteMove/>", 1, TokenVerdict::replayed},
                      ReuseCase{"getThenChange", Use::read, "<GetStatus/>", Use::change,
                                "<SetPreset/>", 1, TokenVerdict::replayed},
                      ReuseCase{"stopTwice", Use::idempotent, "<Stop/>", Use::idempotent, "<Stop/>",
                                0, TokenVerdict::accepted},
                      ReuseCase{"moveThenStop", Use::change, "<ContinuousMove/>", Use::stop,
                                "<Stop/>", 0, TokenVerdict::accepted},
                      ReuseCase{"stopThenMove", Use::idempotent, "<Stop/>", Use::idempotent,
                                "<AbsoluteMove/>", 0, TokenVerdict::replayed},
                      ReuseCase{"stopTwiceLater", Use::idempotent, "<Stop/>", Use::idempotent,
                                "<Stop/>", 3, TokenVerdict::replayed},
                      ReuseCase{"changeTwice", Use::change, "<RelativeMove/>", Use::change,
                                "<RelativeMove/>", 0, TokenVerdict::replayed},
                      ReuseCase{"changeThenGet", Use::change, "<SetPreset/>", Use::read,
                                "<GetStatus/>", 0, TokenVerdict::replayed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsernameToken, NewCreatedWithSameNonceIsAcceptedAnOldTokenIsSkewed) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    UserRef user;
    const auto now = at("2026-12-18T22:00:00Z");
    const UsernameToken first = tokenFor("op", "pass word", "nonce-1", "2026-12-18T22:00:00Z");
    EXPECT_EQ(checker.check(first, user, now), TokenVerdict::accepted);
    // No kind of use is passed here, and the repeat is refused after only one second.
    EXPECT_EQ(checker.check(first, user, now + std::chrono::seconds(1)), TokenVerdict::replayed);
    // The nonce is the same but Created is a second later, so this is a new token: reuse is judged
    // by more than the nonce alone.
    const UsernameToken later = tokenFor("op", "pass word", "nonce-1", "2026-12-18T22:00:01Z");
    EXPECT_EQ(checker.check(later, user, now + std::chrono::seconds(1)), TokenVerdict::accepted);
    // A read-only use within a moment stops after a few.
    const UsernameToken read = tokenFor("op", "pass word", "nonce-2", "2026-12-18T22:00:00Z");
    // All twenty checks happen at the same instant, so it is the count that ends them, not age:
    // the first use and seven repeats pass, the other twelve are refused.
    int accepted = 0;
    for (int i = 0; i < 20; ++i) {
        accepted += checker.check(read, user, now, Use::read) == TokenVerdict::accepted;
    }
    EXPECT_EQ(accepted, 8);
    // Long after, the first token is refused for its age, not remembered.
    EXPECT_EQ(checker.check(first, user, now + std::chrono::minutes(20)), TokenVerdict::skewed);
}

// The cache is bounded in bytes, not only in count: a nonce long enough to
// fill memory is refused, and what is kept of a token does not grow with it.
TEST(UsernameToken, LongNoncesAreRefusedAndTheCacheKeepsDigests) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    UserRef user;
    const auto now = at("2026-12-18T22:00:00Z");
    // The digest is correct for this nonce of 153600 bytes, so its length is the only reason to
    // refuse it.
    const UsernameToken huge =
        tokenFor("op", "pass word", std::string(150 * 1024, 'n'), "2026-12-18T22:00:00Z");
    EXPECT_EQ(checker.check(huge, user, now), TokenVerdict::badNonce);
    // The limit is inclusive: NONCE_BYTES_MAX bytes pass, and one byte more is refused below.
    const UsernameToken longest =
        tokenFor("op", "pass word", std::string(NONCE_BYTES_MAX, 'n'), "2026-12-18T22:00:00Z");
    EXPECT_EQ(checker.check(longest, user, now), TokenVerdict::accepted);
    const UsernameToken over =
        tokenFor("op", "pass word", std::string(NONCE_BYTES_MAX + 1, 'n'), "2026-12-18T22:00:00Z");
    EXPECT_EQ(checker.check(over, user, now), TokenVerdict::badNonce);
    // Only the accepted token is kept; the two refused for their nonces leave no entry, so they
    // cannot fill the cache.
    EXPECT_EQ(checker.remembered(), 1u);
    EXPECT_LE(UsernameTokenChecker::bytesPerToken(), 160u);
}

TEST(UsernameToken, WrongPasswordIsNotRememberedAsSeen) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    UserRef user;
    const auto now = at("2026-12-18T22:00:00Z");
    UsernameToken token = tokenFor("op", "pass word", "n", "2026-12-18T22:00:00Z");
    UsernameToken forged = token;
    // Twenty bytes is the length of a SHA-1 digest, so the forged value has the right shape and
    // fails on its content.
    forged.password = base64Encode(std::string(20, 'x'));
    EXPECT_EQ(checker.check(forged, user, now), TokenVerdict::wrongPassword);
    // Same nonce and Created as the forged token. Were a failed attempt remembered, anyone could
    // use up a user's token before the user's own request arrived.
    EXPECT_EQ(checker.check(token, user, now), TokenVerdict::accepted);
}

TEST(UsernameToken, PasswordTextAndBadNonceAreRefused) {
    const UserList users = someUsers();
    UsernameTokenChecker checker(users);
    UserRef user;
    const auto now = at("2026-12-18T22:00:00Z");
    UsernameToken text = tokenFor("op", "pass word", "n", "2026-12-18T22:00:00Z");
    // The password below is the right one, so the refusal rests on the type alone: a plain text
    // password is not accepted in place of a digest.
    text.passwordType =
        "http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordText";
    text.password = "pass word";
    EXPECT_EQ(checker.check(text, user, now), TokenVerdict::notDigest);
    UsernameToken badNonce = tokenFor("op", "pass word", "n", "2026-12-18T22:00:00Z");
    // Spaces and "!" are outside the Base64 alphabet. The digest no longer matters, as the verdict
    // must name the nonce and not the password.
    badNonce.nonce = "not base64!";
    EXPECT_EQ(checker.check(badNonce, user, now), TokenVerdict::badNonce);
}

TEST(DateTime, ParsesUtcForms) {
    // An offset is subtracted to reach UTC: 23:00 at +01:00 and 21:30 at -00:30 are both 22:00Z.
    EXPECT_EQ(at("2026-12-18T23:00:00+01:00"), at("2026-12-18T22:00:00Z"));
    EXPECT_EQ(at("2026-12-18T21:30:00-00:30"), at("2026-12-18T22:00:00Z"));
    Clock::time_point t;
    // A month of 13, a space in place of the T and text after the Z are each refused; the whole
    // string must match.
    EXPECT_FALSE(parseDateTime("2026-13-18T22:00:00Z", t));
    EXPECT_FALSE(parseDateTime("2026-12-18 22:00:00Z", t));
    EXPECT_FALSE(parseDateTime("2026-12-18T22:00:00Zjunk", t));
    // Years the clock cannot hold are refused, not overflowed.
    EXPECT_FALSE(parseDateTime("0733-12-18T17:52:57.533Z", t));
    // A clock counting nanoseconds in 64 bits, as libstdc++'s does, spans roughly the years 1677
    // to 2262, so 733 and 9999 both fall outside it.
    EXPECT_FALSE(parseDateTime("9999-12-31T23:59:59Z", t));
}

}  // namespace
