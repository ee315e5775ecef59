// One access policy for every front end: who may watch, drive, change the
// camera's options and administer it, by the address lists and by the level
// of the user signed in.
#include "vzcamd/access_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vzcamd;

// An empty text never reaches the parser and gives a default-built filter, which the cases below
// expect to let every address through. A text that fails to parse marks the test as failed but
// doesn't stop it, so the case still runs with whatever the filter holds by then.
AddressFilter filterOf(const std::string& text) {
    AddressFilter filter;
    std::string error;
    if (!text.empty()) {
        EXPECT_TRUE(parseAddressFilter(text, filter, error)) << error;
    }
    return filter;
}

// One user for each level that can sign in, added from the highest level down. The last test
// compares names in this same order, so a user added or moved here changes its expected lists.
UserList someUsers() {
    UserList users;
    users.add({"ada", "a-secret", UserLevel::administrator});
    users.add({"otto", "o-secret", UserLevel::operator_});
    users.add({"ulla", "u-secret", UserLevel::user});
    return users;
}

// Verdicts are compared as text so that a failure prints their names. Give each new Verdict a case
// here: two different values that both fell through to "?" would compare as equal.
const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::allowed:
            return "allowed";
        case Verdict::outsideWatchFrom:
            return "outsideWatchFrom";
        case Verdict::outsideControlFrom:
            return "outsideControlFrom";
        case Verdict::readOnly:
            return "readOnly";
        case Verdict::signInRequired:
            return "signInRequired";
        case Verdict::levelTooLow:
            return "levelTooLow";
    }
    return "?";
}

TEST(AccessPolicy, AddressesAreJudgedByTheWatchAndControlLists) {
    struct Case {
        const char* what;
        const char* watchFrom;
        const char* controlFrom;
        const char* peer;
        Action action;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"open lists: watch", "", "", "192.0.2.7", Action::watch, Verdict::allowed},
        {"open lists: drive", "", "", "192.0.2.7", Action::drive, Verdict::allowed},
        {"inside watch list: watch", "10.0.0.0/8", "", "10.1.2.3", Action::watch, Verdict::allowed},
        {"outside watch list: watch", "10.0.0.0/8", "", "192.0.2.7", Action::watch,
         Verdict::outsideWatchFrom},
        {"outside watch list: drive", "10.0.0.0/8", "", "192.0.2.7", Action::drive,
         Verdict::outsideWatchFrom},
        {"outside control list: watch", "", "10.0.0.0/8", "192.0.2.7", Action::watch,
         Verdict::allowed},
        {"outside control list: drive", "", "10.0.0.0/8", "192.0.2.7", Action::drive,
         Verdict::outsideControlFrom},
        {"outside control list: settings", "", "10.0.0.0/8", "192.0.2.7", Action::changeSettings,
         Verdict::outsideControlFrom},
        {"outside control list: administer", "", "10.0.0.0/8", "192.0.2.7", Action::administer,
         Verdict::outsideControlFrom},
        {"inside control list: drive", "", "10.0.0.0/8", "10.9.9.9", Action::drive,
         Verdict::allowed},
        {"IPv4 seen through an IPv6 listener", "", "10.0.0.0/8", "::ffff:10.9.9.9", Action::drive,
         Verdict::allowed},
    };
    // The list stays empty because addressMay judges the address alone: driving is allowed here,
    // while userMay answers readOnly for the same action when there are no users.
    const UserList users;
    for (const Case& c : cases) {
        const AccessPolicy policy(filterOf(c.watchFrom), filterOf(c.controlFrom), users);
        // make_address throws on malformed text, so a mistyped peer ends the whole test instead of
        // failing one case.
        EXPECT_STREQ(verdictName(policy.addressMay(asio::ip::make_address(c.peer), c.action)),
                     verdictName(c.verdict))
            << c.what;
    }
}

TEST(AccessPolicy, UsersAreJudgedByTheirLevelAndWithoutAUsersFileOnlyWatchingIsOpen) {
    struct Case {
        const char* what;
        // False runs the case with an empty user list, which is how the policy sees a missing
        // users file.
        bool usersFile;
        UserLevel level;
        Action action;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"no users file: watch", false, UserLevel::anonymous, Action::watch, Verdict::allowed},
        {"no users file: drive", false, UserLevel::anonymous, Action::drive, Verdict::readOnly},
        {"no users file: settings", false, UserLevel::anonymous, Action::changeSettings,
         Verdict::readOnly},
        {"no users file: administer", false, UserLevel::anonymous, Action::administer,
         Verdict::readOnly},
        {"nobody signed in: watch", true, UserLevel::anonymous, Action::watch,
         Verdict::signInRequired},
        {"nobody signed in: drive", true, UserLevel::anonymous, Action::drive,
         Verdict::signInRequired},
        {"User: watch", true, UserLevel::user, Action::watch, Verdict::allowed},
        {"User: drive", true, UserLevel::user, Action::drive, Verdict::levelTooLow},
        {"User: settings", true, UserLevel::user, Action::changeSettings, Verdict::levelTooLow},
        {"Operator: drive", true, UserLevel::operator_, Action::drive, Verdict::allowed},
        {"Operator: settings", true, UserLevel::operator_, Action::changeSettings,
         Verdict::allowed},
        {"Operator: administer", true, UserLevel::operator_, Action::administer,
         Verdict::levelTooLow},
        {"Administrator: administer", true, UserLevel::administrator, Action::administer,
         Verdict::allowed},
    };
    const UserList none;
    const UserList some = someUsers();
    for (const Case& c : cases) {
        // Both address filters are left empty, so the verdict can come only from the user list and
        // the level.
        const AccessPolicy policy({}, {}, c.usersFile ? some : none);
        EXPECT_STREQ(verdictName(policy.userMay(c.level, c.action)), verdictName(c.verdict))
            << c.what;
        // The need to sign in hangs on there being users, not on the action: once there are some,
        // even watching needs it.
        EXPECT_EQ(policy.signInNeeded(c.action), c.usersFile) << c.what;
    }
}

TEST(AccessPolicy, TheUsersWhoMayAreThoseOfTheLevelOrAbove) {
    struct Case {
        Action action;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {Action::watch, {"ada", "otto", "ulla"}},
        {Action::drive, {"ada", "otto"}},
        {Action::changeSettings, {"ada", "otto"}},
        {Action::administer, {"ada"}},
    };
    const UserList users = someUsers();
    const AccessPolicy policy({}, {}, users);
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const UserRef& user : policy.usersWhoMay(c.action)) names.push_back(user->name);
        // Vector equality checks order and count as well as names, so an extra user fails the case
        // too. The number printed is the action's enum value.
        EXPECT_EQ(names, c.names) << static_cast<int>(c.action);
    }
    const UserList none;
    // Without users anyone may watch, yet the list is empty: it names known users and has no entry
    // for the anonymous viewer.
    EXPECT_TRUE(AccessPolicy({}, {}, none).usersWhoMay(Action::watch).empty());
}

}  // namespace
