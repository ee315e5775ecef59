// The users file (--users): one line per user, "NAME PASSWORD LEVEL", LEVEL
// one of Administrator, Operator, User; a word that begins with '#' starts a
// comment. The passwords stay in the clear in that file because WS-Security
// PasswordDigest and HTTP Digest both need them, so a file that its group or
// others may read or write is refused. Passwords are never logged.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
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

// A user as one reading of the list saw it; it stays whole while held, even
// when the list is replaced meanwhile.
using UserRef = std::shared_ptr<const UserEntry>;

// The one list every front end signs in against. ONVIF's user management
// replaces it whole while the server runs, and RTSP reads it on its own
// thread, so each reading takes the list as it stands (a snapshot) and a
// replacement never changes a snapshot already handed out.
class UserList {
  public:
    using Entries = std::vector<UserEntry>;

    UserList() = default;
    UserList(const UserList& other) : users_(other.snapshot()) {}
    UserList& operator=(const UserList& other);

    // No users file: nobody signs in, everybody may read, nobody may move.
    bool empty() const { return snapshot()->empty(); }
    UserRef find(std::string_view name) const;
    // Copies the list: for building a few users, not a file's worth.
    void add(UserEntry entry);
    size_t size() const { return snapshot()->size(); }
    // Every user, as the list stands now.
    Entries entries() const { return *snapshot(); }
    std::shared_ptr<const Entries> snapshot() const;
    // What the users file holds once it has been rewritten; those who asked
    // before keep what they read, those who ask after see the new list.
    void replace(Entries users);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> users_ = std::make_shared<const Entries>();
};

// Parses the text of a users file. False with error naming the line on a
// malformed line, an unknown level or a name given twice.
bool parseUsers(std::string_view text, UserList& users, std::string& error);

// Reads and parses the file; refuses one its group or others may read or
// write, and one that is not a regular file. The copy systemd hands the
// service in $CREDENTIALS_DIRECTORY is taken as systemd lays it out.
bool loadUsersFile(const std::string& path, UserList& users, std::string& error);

}  // namespace vzcamd
