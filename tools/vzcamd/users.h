// The users file (--users): one line per user, "NAME PASSWORD LEVEL", LEVEL
// one of Administrator, Operator, User; a word that begins with '#' starts a
// comment. The passwords stay in the clear in that file because WS-Security
// PasswordDigest and HTTP Digest both need them, so a file that its group or
// others may read or write is refused. Passwords are never logged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vzcamd {

// Past this a users file is not a list of users.
constexpr size_t USERS_FILE_LIMIT = size_t{1} << 20;

// ONVIF's user levels, in rising order of rights.
enum class UserLevel { anonymous = 0, user = 1, operator_ = 2, administrator = 3 };

const char* userLevelName(UserLevel level);

struct UserEntry {
    std::string name;
    std::string password;
    UserLevel level = UserLevel::user;
};

class UserList {
  public:
    // No users file: nobody signs in, everybody may read, nobody may move.
    bool empty() const { return users_.empty(); }
    const UserEntry* find(std::string_view name) const;
    void add(UserEntry entry) { users_.push_back(std::move(entry)); }
    size_t size() const { return users_.size(); }
    // Every user, for a front end that keeps its own table (RTSP's sign-in).
    const std::vector<UserEntry>& entries() const { return users_; }

  private:
    std::vector<UserEntry> users_;
};

// Parses the text of a users file. False with error naming the line on a
// malformed line, an unknown level or a name given twice.
bool parseUsers(std::string_view text, UserList& users, std::string& error);

// Reads and parses the file; refuses one its group or others may read or
// write, and one that is not a regular file. The copy systemd hands the
// service in $CREDENTIALS_DIRECTORY is taken as systemd lays it out.
bool loadUsersFile(const std::string& path, UserList& users, std::string& error);

}  // namespace vzcamd
