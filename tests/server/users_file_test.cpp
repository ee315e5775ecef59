// The users file: its lines, its levels, and the modes it is refused with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vzcamd/users.h"

namespace {

using vzcamd::UserLevel;
using vzcamd::UserList;

// One users file as text and what parsing it must give. The count is compared just for accepted
// text and errorHas just for refused text, so the other of the two is a filler in its row.
struct TextCase {
    const char* name;
    const char* text;
    bool accepted;
    size_t users;
    const char* errorHas;
};

// GoogleTest finds this overload by argument type and shows the row's name in messages instead of
// the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class UsersText : public ::testing::TestWithParam<TextCase> {};

TEST_P(UsersText, ParsesOrNamesTheLine) {
    const TextCase& c = GetParam();
    UserList users;
    std::string error;
    EXPECT_EQ(vzcamd::parseUsers(c.text, users, error), c.accepted) << error;
    if (c.accepted) {
        EXPECT_EQ(users.size(), c.users);
    } else {
        // A fragment is enough, so the rest of the message may be reworded without touching the
        // table.
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

// A file without any user is still accepted: the comments row has a comment, an empty line and a
// line of spaces, and yields 0 users. In passwordWithSpace the first line is good and the second
// has four words, which shows that the line is counted and not fixed at 1. The row names become
// test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, UsersText,
    ::testing::Values(
        TextCase{"empty", "", true, 0, ""},
        TextCase{"comments", "# only a comment\n\n   \n", true, 0, ""},
        TextCase{"threeUsers",
                 "admin s3cret Administrator\nop pw Operator # the desk\nviewer v User\n", true, 3,
                 ""},
        TextCase{"noFinalNewline", "admin s3cret Administrator", true, 1, ""},  // no final newline
        TextCase{"tabsAndCrLf", "\tadmin   s3cret\tAdministrator  \r\n", true, 1, ""},
        TextCase{"twoWords", "a b\n", false, 0, "line 1: expected NAME PASSWORD LEVEL"},
        TextCase{"passwordWithSpace", "ok p User\nbob my pass Operator\n", false, 0, "line 2"},
        TextCase{"levelInLowerCase", "bob pass administrator\n", false, 0, "not a level"},
        TextCase{"unknownLevel", "bob secret-word Root\n", false, 0, "not a level"},
        TextCase{"nameTwice", "bob a User\nbob b Operator\n", false, 0,
                 "line 2: user bob given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsersText, KeepsNamesPasswordsAndLevels) {
    UserList users;
    std::string error;
    ASSERT_TRUE(vzcamd::parseUsers("admin s3cret Administrator\nop pw#x Operator\nv v User\n",
                                   users, error));
    // ASSERT and not EXPECT, since the pointer is dereferenced on the next line.
    ASSERT_NE(users.find("admin"), nullptr);
    EXPECT_EQ(users.find("admin")->password, "s3cret");
    EXPECT_EQ(users.find("admin")->level, UserLevel::administrator);
    // A '#' inside a word is part of it.
    ASSERT_NE(users.find("op"), nullptr);
    EXPECT_EQ(users.find("op")->password, "pw#x");
    EXPECT_EQ(users.find("v")->level, UserLevel::user);
}

// Two different refusals are tried, because each builds its own message: three words with an
// unknown level, then five words where three are expected.
TEST(UsersText, ErrorsNeverShowThePassword) {
    UserList users;
    std::string error;
    ASSERT_FALSE(vzcamd::parseUsers("bob hunter2 Wizard\n", users, error));
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    ASSERT_FALSE(vzcamd::parseUsers("bob hunter2 and more User\n", users, error));
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

struct ModeCase {
    mode_t mode;
    bool accepted;
};

// Octal, as modes are written in the table: 0600 would otherwise come out as 384.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "mode0" << std::oct << c.mode;
}

class UsersFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(UsersFileMode, RefusesAFileOthersMayReadOrChange) {
    vz::test_support::TempDir dir;
    const std::string path = dir.file("users");
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the load. Writing comes before chmod because a 0400 file could not be opened for writing
    // afterwards by an ordinary user.
    std::ofstream(path) << "admin s3cret Administrator\n";
    // Sets the exact mode; the one given at creation depends on the umask of whoever runs the
    // tests.
    ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);
    UserList users;
    std::string error;
    const bool loaded = vzcamd::loadUsersFile(path, users, error);
    EXPECT_EQ(loaded, GetParam().accepted) << std::oct << GetParam().mode << " " << error;
    if (!loaded) {
        EXPECT_NE(error.find("group or others"), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos);
    }
}

// The owner's bits make no difference here, even 0700 passes. Each refused row leaves something
// under the mask 077: 0640 leaves 040 and 0602 leaves 002, so one read or write bit is enough.
INSTANTIATE_TEST_SUITE_P(Table, UsersFileMode,
                         ::testing::Values(ModeCase{0600, true}, ModeCase{0400, true},
                                           ModeCase{0700, true}, ModeCase{0640, false},
                                           ModeCase{0604, false}, ModeCase{0620, false},
                                           ModeCase{0602, false}, ModeCase{0644, false}),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "mode0%o", info.param.mode);
                             return std::string(name);
                         });

TEST(UsersFile, MissingFileAndDirectoryAreRefused) {
    vz::test_support::TempDir dir;
    UserList users;
    std::string error;
    EXPECT_FALSE(vzcamd::loadUsersFile(dir.file("absent"), users, error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    EXPECT_FALSE(vzcamd::loadUsersFile(dir.path().string(), users, error));
}

TEST(UsersFile, WhatIsNotARegularFileOfAtMostOneMebibyteIsRefusedAtOnce) {
    vz::test_support::TempDir dir;
    // No writer ever opens this FIFO: a read that waited for one would hang.
    const std::string fifo = dir.file("fifo");
    // Mode 0600, so that the kind of file and not its mode is the ground for refusal.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.file("large");
    // The content would parse, one user and one long comment, so size alone is at fault: 27 bytes
    // of first line, the '#' and 1048576 times 'x' make 1048604 bytes, 28 over the limit.
    std::ofstream(large) << "admin s3cret Administrator\n#" << std::string(size_t{1} << 20, 'x');
    ASSERT_EQ(::chmod(large.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        const char* message;
    };
    // /dev/zero never reaches an end, so a loader that read before looking at the file type would
    // not come back from it.
    const Case cases[] = {
        {"FIFO", fifo, "is not a regular file"},
        {"character device", "/dev/zero", "is not a regular file"},
        {"directory", dir.path().string(), "is not a regular file"},
        {"over 1 MiB", large, "is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a message left by the case before cannot satisfy the
        // checks.
        UserList users;
        std::string error;
        EXPECT_FALSE(vzcamd::loadUsersFile(c.path, users, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

TEST(UsersFile, MalformedLineNamesTheFileAndLine) {
    vz::test_support::TempDir dir;
    const std::string path = dir.file("users");
    std::ofstream(path) << "admin s3cret Administrator\nbroken\n";
    ::chmod(path.c_str(), 0600);
    UserList users;
    std::string error;
    EXPECT_FALSE(vzcamd::loadUsersFile(path, users, error));
    EXPECT_NE(error.find(path + ": line 2"), std::string::npos) << error;
}

// The copy of the users file that systemd puts in the service's credentials
// folder (LoadCredential=users:...): 0400, and where the file system takes
// access lists, owned by root with an entry letting the service's user read
// it, which stat shows as the group bit r.
struct AccessEntry {
    // Whom the entry is for, one of the ENTRY_ values below.
    uint16_t tag;
    // Read is 4, write 2 and execute 1, as in one digit of a mode.
    uint16_t permissions;
    // A user or group number for ENTRY_USER and ENTRY_GROUP; the other tags carry NO_ID.
    uint32_t id;
};

// The tag values of Linux's POSIX access lists. The mask caps what named users, named groups and
// the owning group get; it does not limit the owner or others.
constexpr uint16_t ENTRY_OWNER = 0x01, ENTRY_USER = 0x02, ENTRY_GROUP_OWNER = 0x04,
                   ENTRY_GROUP = 0x08, ENTRY_MASK = 0x10, ENTRY_OTHER = 0x20;
constexpr uint32_t NO_ID = 0xFFFFFFFF;

// False when the file system takes no access lists.
bool setAccessList(const std::string& path, const std::vector<AccessEntry>& entries) {
    std::vector<unsigned char> bytes;
    // Appends the low size bytes of value, lowest first, whatever the byte order of the machine:
    // put(0x0102, 2) appends 02 01.
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    // The attribute starts with a four-byte version, then takes eight bytes per entry: a list of
    // five entries is 4 + 5 * 8 = 44 bytes.
    put(2, 4);
    for (const AccessEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    if (::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0) {
        return true;
    }
    // Any other error fails the test here, so a malformed list is not passed off as a file system
    // without support when the caller skips.
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
    return false;
}

// The list systemd gives a credential: the service's user may read it.
std::vector<AccessEntry> readableBy(uint32_t user, uint16_t groupRights = 0,
                                    std::optional<uint32_t> group = std::nullopt,
                                    uint16_t ownerRights = 4) {
    // The kernel takes the entries only in this order of tags, and a list with a named user or
    // group must have a mask. With the default arguments stat shows 0440: 4 from the owner, 4 from
    // the mask in the group's place, 0 for others.
    std::vector<AccessEntry> entries = {{ENTRY_OWNER, ownerRights, NO_ID},
                                        {ENTRY_USER, 4, user},
                                        {ENTRY_GROUP_OWNER, groupRights, NO_ID}};
    if (group) entries.push_back({ENTRY_GROUP, 4, *group});
    entries.push_back({ENTRY_MASK, 4, NO_ID});
    entries.push_back({ENTRY_OTHER, 0, NO_ID});
    return entries;
}

// $CREDENTIALS_DIRECTORY for one test, as systemd sets it for the service.
class CredentialsFolder {
  public:
    explicit CredentialsFolder(const std::string& path) {
        // Copied into a string at once, since the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("CREDENTIALS_DIRECTORY")) old_ = old;
        ::setenv("CREDENTIALS_DIRECTORY", path.c_str(), 1);
    }
    // Also runs when a failed ASSERT or a skip leaves the test early, so later tests in this
    // process see the old environment.
    ~CredentialsFolder() {
        if (old_) {
            ::setenv("CREDENTIALS_DIRECTORY", old_->c_str(), 1);
        } else {
            ::unsetenv("CREDENTIALS_DIRECTORY");
        }
    }

  private:
    // Empty when the variable was not set, which is kept apart from set to an empty string.
    std::optional<std::string> old_;
};

TEST(UsersFile, TakesTheServiceCredentialAsSystemdLaysItOutAndNothingLikeItElsewhere) {
    vz::test_support::TempDir dir;
    const std::filesystem::path credentials = dir.path() / "credentials";
    const std::filesystem::path elsewhere = dir.path() / "etc";
    std::filesystem::create_directories(credentials / "deeper");
    std::filesystem::create_directories(elsewhere);
    // The test's files belong to this user, who plays the service's user; us + 1 stands for
    // somebody else.
    const uint32_t us = ::geteuid();
    struct Case {
        const char* what;
        std::filesystem::path folder;
        mode_t mode;
        std::optional<std::vector<AccessEntry>> list;
        bool accepted;
    };
    // Rows differ from the accepted ones in one respect each: the folder, one more reader, or the
    // owner's right to write. The last row matters because plain 0600 passes in UsersFileMode;
    // with the list its mode reads 0640, and the exception for credentials does not cover it.
    const Case cases[] = {
        {"credential 0400, owned by the service's user", credentials, 0400, std::nullopt, true},
        {"credential 0400 with the service's user in its list", credentials, 0400, readableBy(us),
         true},
        {"the same file outside the credentials folder", elsewhere, 0400, readableBy(us), false},
        {"a folder below the credentials folder", credentials / "deeper", 0400, readableBy(us),
         false},
        {"credential its group may read", credentials, 0440, std::nullopt, false},
        {"credential another user may read", credentials, 0400, readableBy(us + 1), false},
        {"credential whose owning group may read", credentials, 0400, readableBy(us, 4), false},
        {"credential a named group may read", credentials, 0400, readableBy(us, 0, 4242u), false},
        {"credential others may read", credentials, 0404, std::nullopt, false},
        {"credential its owner may write", credentials, 0600, readableBy(us, 0, std::nullopt, 6),
         false},
    };
    CredentialsFolder folder(credentials.string());
    int index = 0;
    for (const Case& c : cases) {
        // A new name per case, since the 0400 file of an earlier case could not be rewritten and
        // would still carry its access list.
        const std::string path = (c.folder / ("users" + std::to_string(index++))).string();
        std::ofstream(path) << "admin s3cret Administrator\n";
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // The list goes on after chmod, because a chmod on a file with a list rewrites its mask.
        // Without support the test skips at the second row, the first one having been checked.
        if (c.list && !setAccessList(path, *c.list)) {
            GTEST_SKIP() << "the temporary folder's file system takes no access lists";
        }
        UserList users;
        std::string error;
        EXPECT_EQ(vzcamd::loadUsersFile(path, users, error), c.accepted) << c.what << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("group or others"), std::string::npos) << c.what << ": " << error;
        } else {
            EXPECT_EQ(users.size(), 1u) << c.what;
        }
    }
}

}  // namespace
