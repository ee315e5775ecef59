// The users file: its lines, its levels, and the modes it is refused with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "vzcamd/users.h"

namespace {

using vzcamd::UserLevel;
using vzcamd::UserList;

struct TextCase {
    const char* name;
    const char* text;
    bool accepted;
    size_t users;
    const char* errorHas;
};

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
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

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
    ASSERT_NE(users.find("admin"), nullptr);
    EXPECT_EQ(users.find("admin")->password, "s3cret");
    EXPECT_EQ(users.find("admin")->level, UserLevel::administrator);
    // A '#' inside a word is part of it.
    ASSERT_NE(users.find("op"), nullptr);
    EXPECT_EQ(users.find("op")->password, "pw#x");
    EXPECT_EQ(users.find("v")->level, UserLevel::user);
}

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

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "mode0" << std::oct << c.mode;
}

class UsersFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(UsersFileMode, RefusesAFileOthersMayReadOrChange) {
    vz::test_support::TempDir dir;
    const std::string path = dir.file("users");
    std::ofstream(path) << "admin s3cret Administrator\n";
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
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.file("large");
    std::ofstream(large) << "admin s3cret Administrator\n#" << std::string(size_t{1} << 20, 'x');
    ASSERT_EQ(::chmod(large.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"FIFO", fifo, "is not a regular file"},
        {"character device", "/dev/zero", "is not a regular file"},
        {"directory", dir.path().string(), "is not a regular file"},
        {"over 1 MiB", large, "is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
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

}  // namespace
