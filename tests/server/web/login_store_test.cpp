// The page's logins: cookies, expiry, forgery tokens and the login limit,
// on a clock the test moves.
#include "vzcamd/web/login_store.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vzcamd::web::LoginStore;
using Clock = std::chrono::steady_clock;

const vzcamd::web::LoginUser operatorUser{"olga", "Operator", vzcamd::UserLevel::operator_};

// Sets the session between two other cookies, so find() has to pick it out of a fuller header.
std::string cookieHeaderFor(const vzcamd::web::PageLogin& login) {
    return "theme=dark; vzcam_session=" + login.id + "; other=1";
}

TEST(LoginStoreTest, ACookieNamesItsSessionUntilLogout) {
    LoginStore store;
    const Clock::time_point now{};
    const auto& created = store.create(operatorUser, 7, now);
    // A copy, because created may refer into the store and the id is still needed after remove().
    const std::string id = created.id;
    EXPECT_EQ(id.size(), 64u);
    EXPECT_NE(created.csrfToken, id);
    const std::string cookie = store.cookieFor(created);
    for (const char* part : {"HttpOnly", "SameSite=Strict", "Path=/", "Max-Age="})
        EXPECT_NE(cookie.find(part), std::string::npos) << cookie;

    const auto* found = store.find(cookieHeaderFor(created), now + 1s);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->user.name, "olga");
    EXPECT_EQ(store.find("vzcam_session=" + std::string(64, '0'), now), nullptr);
    EXPECT_EQ(store.find("", now), nullptr);
    store.remove(id);
    EXPECT_EQ(store.find("vzcam_session=" + id, now + 2s), nullptr);
}

TEST(LoginStoreTest, SessionsEndWhenIdleOrOldAndTheOldestMakeRoom) {
    const Clock::time_point start{};
    LoginStore store({.idle = 10s, .maxAge = 30s, .maxLogins = 2});
    const std::string kept = "vzcam_session=" + store.create(operatorUser, 1, start).id;
    // Used every 8 s it outlives the idle limit, but not the absolute age.
    for (auto t = 8s; t < 30s; t += 8s)
        EXPECT_NE(store.find(kept, start + t), nullptr) << t.count();
    // The last use was at 24 s, so just 7 s idle of the 10 s allowed; it is the age, 31 s against
    // 30 s, that ends the login.
    EXPECT_EQ(store.find(kept, start + 31s), nullptr);

    LoginStore bounded({.idle = 10s, .maxAge = 30s, .maxLogins = 2});
    std::vector<uint64_t> ended;
    // Makes room before it creates, collecting the control client of each login that is ended,
    // then returns the new login's cookie.
    auto create = [&](uint64_t client, Clock::time_point at) {
        bounded.makeRoom(at, [&](const auto& s) { ended.push_back(s.controlClient); });
        return "vzcam_session=" + bounded.create(operatorUser, client, at).id;
    };
    // Client 7 has been idle 11 s when client 2 arrives at 11 s, past the 10 s limit, and is
    // ended. At 12 s clients 1 and 2 fill both places; client 1, idle for 7 s, is still within its
    // limits but is the older, so it goes for client 3.
    create(7, start);  // never used again
    const std::string a = create(1, start + 5s);
    const std::string b = create(2, start + 11s);
    const std::string c = create(3, start + 12s);
    EXPECT_EQ(ended, std::vector<uint64_t>({7, 1})) << "the idle one, then the oldest";
    EXPECT_EQ(bounded.size(), 2u);
    EXPECT_EQ(bounded.find(a, start + 13s), nullptr);
    EXPECT_NE(bounded.find(b, start + 13s), nullptr);
    EXPECT_NE(bounded.find(c, start + 13s), nullptr);
    EXPECT_EQ(bounded.withControlClient(3)->controlClient, 3u);
    EXPECT_EQ(bounded.withControlClient(1), nullptr);
}

TEST(LoginStoreTest, TheForgeryTokenMustMatchInFull) {
    LoginStore store;
    const auto& login = store.create(operatorUser, 7, Clock::time_point{});
    EXPECT_TRUE(vzcamd::web::csrfTokenMatches(login, login.csrfToken));
    std::string altered = login.csrfToken;
    // Swaps the last character for a different one whatever it was, so a comparison that stops
    // short of the end would be caught.
    altered.back() = altered.back() == '0' ? '1' : '0';
    for (const std::string& wrong :
         {std::string(), altered, login.csrfToken.substr(1), login.csrfToken + "0", login.id}) {
        EXPECT_FALSE(vzcamd::web::csrfTokenMatches(login, wrong)) << wrong;
    }
}

TEST(LoginStoreTest, IdsAndTokensDoNotRepeat) {
    LoginStore store({.maxLogins = 1000});
    // Ids and tokens share one set, so a token equal to an id fails as well: all 1000 insertions
    // must be new.
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const auto& login = store.create(operatorUser, 7, Clock::time_point{});
        EXPECT_TRUE(seen.insert(login.id).second);
        EXPECT_TRUE(seen.insert(login.csrfToken).second);
        EXPECT_EQ(login.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(LoginStoreTest, CookieValuesAreFoundByTheirWholeName) {
    // An empty value stands for no such cookie. Names that merely contain the wanted one, with a
    // letter before or a suffix after, must not match, while no space or several after a semicolon
    // is accepted.
    struct Case {
        const char* header;
        const char* value;
    } cases[] = {
        {"vzcam_session=abc", "abc"},
        {"a=1;vzcam_session=abc", "abc"},
        {"a=1;   vzcam_session=abc; b=2", "abc"},
        {"xvzcam_session=abc", ""},
        {"vzcam_session_old=abc", ""},
        {"vzcam_session", ""},
        {";;;", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vzcamd::web::cookieValue(c.header, "vzcam_session"), c.value) << c.header;
    }
}

}  // namespace
