// "vzcamd users": the users file (--users) kept from the command line, so
// that an operator never edits passwords in by hand nor leaves the file
// readable by others.
#pragma once

#include <string>
#include <vector>

#include "vzcamd/users.h"

namespace vzcamd {

// Runs "vzcamd users --file FILE add|remove|list|passwd ...", argv[0] being
// "users". Returns the exit status: 0 done, 1 refused or failed (named on
// standard error), 2 a usage error.
int runUsersTool(int argc, char** argv);

// Replaces the file at path by text, so that a reader sees the old file or
// the new one whole, never half of it: a file of mode 0600 written beside it,
// flushed to the disk and renamed over it. A file already there keeps its
// owner and group. False with error saying why; the file is then as it was.
bool replaceFileAtomically(const std::string& path, const std::string& text, std::string& error);

// Longer than any password anyone types; a longer one is refused, not cut.
constexpr size_t USER_PASSWORD_LIMIT = 1024;

// Whether text stands in the users file as one word (a name or a password):
// no blank or control character in it, and no '#' first.
bool isUsersFileWord(const std::string& text);

// One change to the users file: a user added, removed, or given a new
// password or level (an empty password keeps the one it had).
struct UserEdit {
    enum class Kind { add, remove, set };
    Kind kind = Kind::add;
    std::string name;
    std::string password;
    UserLevel level = UserLevel::user;
};

// Applies the edits in order to the file's lines, leaving every other line
// and comment as it was, and replaces the file as replaceFileAtomically
// does. users is what the file then holds. False with error (never naming a
// password) when an edit does not fit the file as it now is; the file is
// then as it was.
bool editUsersFile(const std::string& path, const std::vector<UserEdit>& edits, UserList& users,
                   std::string& error);

}  // namespace vzcamd
