// HTTP Digest sign-in: both algorithms, wrong passwords, replays, stale and
// forged nonces.
#include "vzcamd/http/http_digest.h"

#include <gtest/gtest.h>

#include "vzcamd/hashes.h"

namespace {

using namespace vzcamd;
using namespace vzcamd::http;
using Clock = DigestAuthenticator::Clock;

// Plays the client's side of HTTP Digest against the authenticator: it takes an issued nonce,
// computes the answer a client would send, and checks the user and the stale flag that come back.
// Time is passed in as an argument, with T0 as the moment of issue, so a nonce can be aged without
// waiting. The authenticator remembers the counts used with a nonce, so a replay shows only when
// the same authenticator is asked again.
const Clock::time_point T0 = Clock::from_time_t(1800000000);

UserList someUsers() {
    UserList users;
    users.add({"viewer", "p@ss", UserLevel::user});
    return users;
}

// The defaults form an answer that is accepted, so a case that changes one field shows what that
// field alone does.
struct Answer {
    std::string user = "viewer";
    std::string password = "p@ss";
    std::string realm = "vzcam";
    std::string algorithm = "SHA-256";
    std::string uri = "/snapshot.jpg";
    std::string count = "00000001";
};

// What a client answers to the challenge.
std::string authorization(const Answer& a, const std::string& nonce, const std::string& method) {
    // Any name but MD5 is hashed with SHA-256. The SHA-512 case therefore carries a correct
    // SHA-256 response and differs from the accepted one only in the algorithm it names.
    const HashKind kind = a.algorithm == "MD5" ? HashKind::md5 : HashKind::sha256;
    // The first hash ties the password to user and realm, the second ties the method to the path,
    // here "GET:/snapshot.jpg". The response joins both with the nonce and the counts.
    const std::string ha1 = digestHex(kind, a.user + ":" + a.realm + ":" + a.password);
    const std::string ha2 = digestHex(kind, method + ":" + a.uri);
    const std::string cnonce = "0a4f113b";
    // The count is hashed here and also sent as nc, so raising it takes a newly computed response.
    const std::string response =
        digestHex(kind, ha1 + ":" + nonce + ":" + a.count + ":" + cnonce + ":auth:" + ha2);
    return "Digest username=\"" + a.user + "\", realm=\"" + a.realm + "\", nonce=\"" + nonce +
           "\", uri=\"" + a.uri + "\", algorithm=" + a.algorithm + ", qop=auth, nc=" + a.count +
           ", cnonce=\"" + cnonce + "\", response=\"" + response + "\"";
}

// The path keeps its default in the otherPath case, whose answer is computed for /stream.mjpeg:
// the hash is right, but for another resource than the one requested.
HttpRequest requestWith(const std::string& header, const std::string& path = "/snapshot.jpg") {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    request.headers.emplace_back("authorization", header);
    return request;
}

struct DigestCase {
    const char* name;
    Answer answer;
    bool accepted;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the raw bytes.
void PrintTo(const DigestCase& c, std::ostream* os) {
    *os << c.name;
}

class DigestTable : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestTable, Verdict) {
    const UserList users = someUsers();
    DigestAuthenticator digest(users, "vzcam");
    const std::string nonce = digest.nonceAt(T0);
    const DigestOutcome outcome =
        digest.check(requestWith(authorization(GetParam().answer, nonce, "GET")), T0);
    EXPECT_EQ(outcome.user != nullptr, GetParam().accepted);
    EXPECT_FALSE(outcome.stale);
    // Every refusal here is a failed sign-in for the shared count.
    EXPECT_EQ(outcome.failed, !GetParam().accepted);
}

// Lambdas without captures convert to this function pointer, which lets a table row state only its
// difference from the defaults.
Answer with(void (*change)(Answer&)) {
    Answer a;
    change(a);
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DigestTable,
    ::testing::Values(
        DigestCase{"sha256", Answer{}, true},
        DigestCase{"md5", with([](Answer& a) { a.algorithm = "MD5"; }), true},
        DigestCase{"wrongPassword", with([](Answer& a) { a.password = "pass"; }), false},
        DigestCase{"unknownUser", with([](Answer& a) { a.user = "root"; }), false},
        DigestCase{"otherRealm", with([](Answer& a) { a.realm = "elsewhere"; }), false},
        DigestCase{"otherPath", with([](Answer& a) { a.uri = "/stream.mjpeg"; }), false},
        DigestCase{"unknownAlgorithm", with([](Answer& a) { a.algorithm = "SHA-512"; }), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Digest, SameNonceCountTwiceIsAReplay) {
    const UserList users = someUsers();
    DigestAuthenticator digest(users, "vzcam");
    const std::string nonce = digest.nonceAt(T0);
    Answer a;
    EXPECT_NE(digest.check(requestWith(authorization(a, nonce, "GET")), T0).user, nullptr);
    EXPECT_EQ(digest.check(requestWith(authorization(a, nonce, "GET")), T0).user, nullptr);
    // The refused replay does not use up the nonce: with the count raised to 2 it is accepted
    // again.
    a.count = "00000002";
    EXPECT_NE(digest.check(requestWith(authorization(a, nonce, "GET")), T0).user, nullptr);
}

TEST(Digest, OldNonceIsStaleForgedNonceIsNot) {
    const UserList users = someUsers();
    DigestAuthenticator digest(users, "vzcam", std::chrono::seconds(300));
    const std::string nonce = digest.nonceAt(T0);
    const DigestOutcome late = digest.check(requestWith(authorization(Answer{}, nonce, "GET")),
                                            T0 + std::chrono::minutes(6));
    EXPECT_EQ(late.user, nullptr);
    EXPECT_TRUE(late.stale);
    EXPECT_FALSE(late.failed) << "the right password on an old nonce is no failure";
    DigestAuthenticator other(users, "vzcam");
    const DigestOutcome forged =
        digest.check(requestWith(authorization(Answer{}, other.nonceAt(T0), "GET")), T0);
    EXPECT_EQ(forged.user, nullptr);
    EXPECT_FALSE(forged.stale);
    EXPECT_TRUE(forged.failed);
    EXPECT_FALSE(digest.check(HttpRequest{}, T0).failed) << "no credentials at all";
}

TEST(Digest, ChallengeOffersBothAlgorithms) {
    const UserList users = someUsers();
    DigestAuthenticator digest(users, "vzcam");
    const HttpResponse challenge = digest.unauthorized(true, T0);
    EXPECT_EQ(challenge.status, 401u);
    ASSERT_EQ(challenge.headers.size(), 2u);
    // MD5 first: clients that answer the first challenge alone know it.
    EXPECT_NE(challenge.headers[0].second.find("algorithm=MD5"), std::string::npos);
    EXPECT_NE(challenge.headers[1].second.find("algorithm=SHA-256"), std::string::npos);
    EXPECT_NE(challenge.headers[0].second.find("stale=true"), std::string::npos);
}

TEST(Digest, HeaderParserTakesQuotesAndRefusesJunk) {
    std::map<std::string, std::string> fields;
    // Field names come out in lower case, an escaped quote loses its backslash, and the blanks
    // around nc=01 are dropped.
    ASSERT_TRUE(parseDigestHeader(R"(Digest Username="a\"b", nc=01 ,qop=auth)", fields));
    EXPECT_EQ(fields["username"], "a\"b");
    EXPECT_EQ(fields["nc"], "01");
    EXPECT_EQ(fields["qop"], "auth");
    // Refused are another scheme, a quote left open, a field without a name and an overlong value.
    EXPECT_FALSE(parseDigestHeader("Basic dXNlcjpwYXNz", fields));
    EXPECT_FALSE(parseDigestHeader(R"(Digest username="open)", fields));
    EXPECT_FALSE(parseDigestHeader("Digest =x", fields));
    EXPECT_FALSE(parseDigestHeader("Digest a=" + std::string(5000, 'x'), fields));
}

}  // namespace
