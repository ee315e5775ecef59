// The users kept over ONVIF: who may see and change them, what the users
// file cannot hold, and that a change reaches every way of signing in at
// once, written to the file as the users tool writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "vzcamd/hashes.h"

namespace {

using namespace onvif_test;

// Sends user-management requests to the harness and follows their effect in the reply, in the
// users file and in the sign-ins. The table makes single requests, nearly all of them refusals,
// with a fresh harness for each row. One test then takes a user from creation to deletion and
// signs in between the steps, both by the token in the SOAP envelope and by HTTP Digest. The last
// one covers a server with no users and one whose users have no file.
constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
const std::string RESPONSE = std::string("{") + DEVICE + "}";

// The whole contents, so that two readings can be compared byte for byte. A file that cannot be
// opened reads as an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty password leaves its element out instead of sending it empty: SetUser then keeps the old
// password, while CreateUsers refuses the user. The values are not escaped, so they must be plain
// text.
std::string user(const std::string& name, const std::string& password, const std::string& level) {
    return "<User><tt:Username>" + name + "</tt:Username>" +
           (password.empty() ? "" : "<tt:Password>" + password + "</tt:Password>") +
           "<tt:UserLevel>" + level + "</tt:UserLevel></User>";
}

// The expected text also decides which checks are made: if it begins with Fault the row is a
// refusal, otherwise the reply must be valid.
struct UsersCase {
    const char* name;
    const char* user;  // who asks
    const char* password;
    const char* operation;
    std::string content;
    const char* expected;  // answerName
};

// GoogleTest finds this by the argument's type; without it a failing row would be printed as raw
// bytes.
void PrintTo(const UsersCase& c, std::ostream* os) {
    *os << c.name;
}

class Users : public ::testing::TestWithParam<UsersCase> {};

// A refusal leaves the file byte for byte as it was; an answer validates.
TEST_P(Users, AnsweredOrRefusedWithTheStandardFault) {
    const UsersCase& c = GetParam();
    OnvifHarness harness;
    const std::string before = fileText(harness.usersFile());
    const auto answer =
        harness.post(OnvifHarness::envelope(DEVICE, c.operation, c.content, c.user, c.password));
    EXPECT_EQ(answerName(answer.body), c.expected) << answer.body;
    if (!std::string(c.expected).starts_with("Fault")) {
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    } else {
        EXPECT_EQ(fileText(harness.usersFile()), before);
        // The users in memory must be the three the harness began with. When the second of two new
        // users is refused, the first may not stay behind.
        EXPECT_EQ(harness.users().size(), 3u);
    }
    // This holds for faults as well as answers. The last text is a password that one of the rows
    // sends, so its refusal may not quote it.
    for (const char* secret : {ADMIN_PASSWORD, OPERATOR_PASSWORD, VIEWER_PASSWORD, "x y"}) {
        EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
    }
}

// Made of plain letters, like the password below, so that the length alone brings the refusal.
const std::string LONG_NAME(65, 'n');
const std::string LONG_PASSWORD(1025, 'p');

// The row names become part of the test names, so they are made of letters only and must differ.
// The first row alone expects an answer. Deleting or lowering admin is refused because no other
// administrator would be left. The name twin is new to the server and clashes only with itself
// within the request.
INSTANTIATE_TEST_SUITE_P(
    Table, Users,
    ::testing::Values(
        UsersCase{"listedWithoutPasswords", "admin", ADMIN_PASSWORD, "GetUsers", "",
                  "{http://www.onvif.org/ver10/device/wsdl}GetUsersResponse"},
        UsersCase{"operatorMayNotList", "op", OPERATOR_PASSWORD, "GetUsers", "",
                  "Fault ter:NotAuthorized"},
        UsersCase{"viewerMayNotCreate", "viewer", VIEWER_PASSWORD, "CreateUsers",
                  user("new", "secret1", "User"), "Fault ter:NotAuthorized"},
        UsersCase{"operatorMayNotDelete", "op", OPERATOR_PASSWORD, "DeleteUsers",
                  "<Username>viewer</Username>", "Fault ter:NotAuthorized"},
        UsersCase{"operatorMayNotRaiseItself", "op", OPERATOR_PASSWORD, "SetUser",
                  user("op", "", "Administrator"), "Fault ter:NotAuthorized"},
        UsersCase{"nameTaken", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("viewer", "secret1", "User"),
                  "Fault ter:OperationProhibited ter:UsernameClash"},
        UsersCase{"nameTakenInTheSameRequest", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("twin", "secret1", "User") + user("twin", "secret2", "User"),
                  "Fault ter:OperationProhibited ter:UsernameClash"},
        UsersCase{"nameTooLong", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user(LONG_NAME, "secret1", "User"),
                  "Fault ter:OperationProhibited ter:UsernameTooLong"},
        UsersCase{"nameEmpty", "admin", ADMIN_PASSWORD, "CreateUsers", user("", "secret1", "User"),
                  "Fault ter:OperationProhibited ter:UsernameTooShort"},
        UsersCase{"nameWithABlank", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("two words", "secret1", "User"), "Fault ter:InvalidArgVal"},
        UsersCase{"passwordTooLong", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("new", LONG_PASSWORD, "User"),
                  "Fault ter:OperationProhibited ter:PasswordTooLong"},
        UsersCase{"passwordWithABlank", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("new", "x y", "User"), "Fault ter:OperationProhibited ter:Password"},
        UsersCase{"passwordMissing", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("new", "", "User"), "Fault ter:OperationProhibited ter:Password"},
        UsersCase{"anonymousLevel", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("new", "secret1", "Anonymous"),
                  "Fault ter:OperationProhibited ter:AnonymousNotAllowed"},
        UsersCase{"unknownLevel", "admin", ADMIN_PASSWORD, "CreateUsers",
                  user("new", "secret1", "Extended"), "Fault ter:InvalidArgVal"},
        UsersCase{"lastAdministratorDeleted", "admin", ADMIN_PASSWORD, "DeleteUsers",
                  "<Username>admin</Username>", "Fault ter:InvalidArgVal ter:FixedUser"},
        UsersCase{"lastAdministratorLowered", "admin", ADMIN_PASSWORD, "SetUser",
                  user("admin", "", "Operator"), "Fault ter:InvalidArgVal ter:FixedUser"},
        UsersCase{"deletedUserMissing", "admin", ADMIN_PASSWORD, "DeleteUsers",
                  "<Username>nobody</Username>", "Fault ter:InvalidArgVal ter:UsernameMissing"},
        UsersCase{"changedUserMissing", "admin", ADMIN_PASSWORD, "SetUser",
                  user("nobody", "secret1", "User"),
                  "Fault ter:InvalidArgVal ter:UsernameMissing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Digest answers to the harness's challenge, as a Digest client computes them.
class DigestClient {
  public:
    // Sends one request without credentials to be given a challenge, and keeps its nonce for the
    // client's whole life. Other challenges than the MD5 one are passed over, since statusOf
    // computes MD5. The harness is held by reference and must outlive the client.
    explicit DigestClient(OnvifHarness& harness) : harness_(harness) {
        const auto challenge =
            harness.post(OnvifHarness::envelope(DEVICE, "GetDeviceInformation", ""));
        for (const auto& [name, value] : challenge.headers) {
            if (name != "WWW-Authenticate" || value.find("MD5") == std::string::npos) continue;
            // The text searched for is 7 characters long, so at is where the nonce itself begins.
            const size_t at = value.find("nonce=\"") + 7;
            nonce_ = value.substr(at, value.find('"', at) - at);
        }
        EXPECT_FALSE(nonce_.empty());
    }

    // Returns the HTTP status of a request that signs in by Digest alone. The envelope names no
    // user, so the status speaks for this way of signing in.
    unsigned statusOf(const std::string& name, const std::string& password) {
        char nc[9];
        // The count is eight hexadecimal digits and grows with each use of the same nonce:
        // 00000001, then 00000002. The ninth byte takes the closing zero.
        std::snprintf(nc, sizeof nc, "%08x", ++count_);
        const std::string uri = "/onvif/device_service";
        using vzcamd::digestHex, vzcamd::HashKind;
        // ha1 binds name, realm and password, ha2 the method and path, and the response joins both
        // with the nonce, the count, the client's nonce and the qop. The header must repeat the
        // very same values, or the server computes another response and answers 401.
        const std::string ha1 = digestHex(HashKind::md5, name + ":vzcamd:" + password);
        const std::string ha2 = digestHex(HashKind::md5, "POST:" + uri);
        const std::string response =
            digestHex(HashKind::md5, ha1 + ":" + nonce_ + ":" + nc + ":c0ffee:auth:" + ha2);
        return harness_
            .post(
                OnvifHarness::envelope(DEVICE, "GetDeviceInformation", ""), "POST",
                {{"Authorization", "Digest username=\"" + name + "\", realm=\"vzcamd\", nonce=\"" +
                                       nonce_ + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc +
                                       ", cnonce=\"c0ffee\", response=\"" + response + "\""}})
            .status;
    }

  private:
    OnvifHarness& harness_;
    std::string nonce_;
    int count_ = 0;
};

std::string asAdmin(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(DEVICE, operation, content, "admin", ADMIN_PASSWORD);
}

// Signs in by the token in the envelope. A wrong name or password shows as 400 here, but as 401
// with Digest.
unsigned tokenStatus(OnvifHarness& harness, const std::string& name, const std::string& password) {
    return harness.post(OnvifHarness::envelope(DEVICE, "GetDeviceInformation", "", name, password))
        .status;
}

// Created, given a new password and level, deleted: each step is in the
// file (mode 0600, its comment kept) and in every sign-in at once.
TEST(OnvifUsers, ChangesReachTheFileAndEverySignInAtOnce) {
    OnvifHarness harness;
    // Made before the user exists and used to the end, so one nonce lives through all the changes
    // without a new challenge.
    DigestClient digest(harness);
    // Refused now in both ways, so that the later 200 is due to the creation.
    ASSERT_EQ(tokenStatus(harness, "newbie", "first-secret"), 400u);
    ASSERT_EQ(digest.statusOf("newbie", "first-secret"), 401u);

    auto created = harness.post(asAdmin("CreateUsers", user("newbie", "first-secret", "User")));
    ASSERT_EQ(answerName(created.body), RESPONSE + "CreateUsersResponse") << created.body;
    EXPECT_EQ(schemaErrors(created.body), "");
    std::string text = fileText(harness.usersFile());
    EXPECT_NE(text.find("# kept by the test\n"), std::string::npos) << text;
    // The line breaks at both ends make this a whole line of the file: name, password, level.
    EXPECT_NE(text.find("\nnewbie first-secret User\n"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(harness.usersFile().c_str(), &info), 0);
    // The mask drops the file type from st_mode. What is left must be reading and writing for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(tokenStatus(harness, "newbie", "first-secret"), 200u);
    EXPECT_EQ(digest.statusOf("newbie", "first-secret"), 200u);

    const auto listed = harness.post(asAdmin("GetUsers", ""));
    EXPECT_NE(listed.body.find("<tt:Username>newbie</tt:Username><tt:UserLevel>User"),
              std::string::npos)
        << listed.body;
    EXPECT_EQ(listed.body.find("first-secret"), std::string::npos);

    const auto changed =
        harness.post(asAdmin("SetUser", user("newbie", "second-secret", "Operator")));
    ASSERT_EQ(answerName(changed.body), RESPONSE + "SetUserResponse") << changed.body;
    EXPECT_EQ(schemaErrors(changed.body), "");
    text = fileText(harness.usersFile());
    EXPECT_NE(text.find("\nnewbie second-secret Operator\n"), std::string::npos) << text;
    // The old password must fail at the first try after the change, in both ways of signing in.
    EXPECT_EQ(tokenStatus(harness, "newbie", "first-secret"), 400u);
    EXPECT_EQ(digest.statusOf("newbie", "first-secret"), 401u);
    EXPECT_EQ(digest.statusOf("newbie", "second-secret"), 200u);

    // A level alone keeps the password.
    ASSERT_EQ(answerName(harness.post(asAdmin("SetUser", user("newbie", "", "User"))).body),
              RESPONSE + "SetUserResponse");
    EXPECT_NE(fileText(harness.usersFile()).find("\nnewbie second-secret User\n"),
              std::string::npos);

    const auto deleted = harness.post(asAdmin("DeleteUsers", "<Username>newbie</Username>"));
    ASSERT_EQ(answerName(deleted.body), RESPONSE + "DeleteUsersResponse") << deleted.body;
    EXPECT_EQ(schemaErrors(deleted.body), "");
    // The bare name is searched for, so no part of the user's line may remain.
    EXPECT_EQ(fileText(harness.usersFile()).find("newbie"), std::string::npos);
    EXPECT_EQ(tokenStatus(harness, "newbie", "second-secret"), 400u);
    EXPECT_EQ(digest.statusOf("newbie", "second-secret"), 401u);
    EXPECT_EQ(harness.users().size(), 3u);
}

// Without a users file there is nothing to manage: a fault, never success.
TEST(OnvifUsers, WithoutAUsersFileTheyCannotBeManaged) {
    // Two different lacks are tried. Without any users the fault is NotAuthorized and its text
    // names the option to set; with users but no file to write them to, admin can sign in and the
    // fault is Action.
    HarnessOptions noUsers;
    noUsers.withUsers = false;
    OnvifHarness readOnly(noUsers);
    for (const char* operation : {"GetUsers", "CreateUsers"}) {
        // The envelope gets no name or password, as this server has no user to sign in as.
        const auto answer = readOnly.post(OnvifHarness::envelope(
            DEVICE, operation, std::string(operation) == "GetUsers" ? "" : user("a", "b", "User")));
        EXPECT_EQ(answerName(answer.body), "Fault ter:NotAuthorized") << answer.body;
        EXPECT_NE(answer.body.find("--users"), std::string::npos) << answer.body;
    }
    HarnessOptions inMemory;
    inMemory.usersFile = false;
    OnvifHarness unmanaged(inMemory);
    const auto answer = unmanaged.post(asAdmin("CreateUsers", user("a", "secret1", "User")));
    EXPECT_EQ(answerName(answer.body), "Fault ter:Action") << answer.body;
    EXPECT_NE(answer.body.find("users cannot be managed"), std::string::npos) << answer.body;
    // Still three: the refused user was not kept in memory either.
    EXPECT_EQ(unmanaged.users().size(), 3u);
}

}  // namespace
