/*
 * Gathers what an administrator sees (version, uptime, front ends, users, the log's tail) as JSON,
 * and adds, removes or alters one user per request. A change is tried on a copy of the live list
 * first, then written to the users file, and the live list is replaced after a successful write
 * alone, so a refused change leaves it as it was. The sessions to be ended come back to the caller
 * in ended rather than being closed here.
 */
#include "vzcamd/web/admin_requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/vzcam_version.h"
#include "vzcamd/logging.h"
#include "vzcamd/peer_text.h"
#include "vzcamd/users_tool.h"
#include "vzcamd/web/json_replies.h"

namespace vzcamd::web {

namespace {

// The bounds ONVIF's user management keeps too: a name the file and the
// sign-ins handle, and a list that stays a list.
constexpr size_t USER_NAME_LIMIT = 64;
// Checked on adding alone, so a list that is already longer can still be altered or cut down.
constexpr size_t USER_COUNT_LIMIT = 100;
// The log's tail shown: its last lines, read from at most its last bytes.
constexpr size_t LOG_LINES = 50;
constexpr off_t LOG_TAIL_BYTES = 16384;

// knows() accepts just these. change() treats a name that is neither add nor remove as set, so a
// new request here needs its own branch there.
constexpr std::string_view NAMES[] = {"admin", "admin/users/add", "admin/users/remove",
                                      "admin/users/set"};

http::HttpResponse badRequest(std::string_view message) {
    return errorReply(400, "bad_request", message);
}

// Compares with the exact text of userLevelName, case included; level keeps its value when nothing
// matches.
bool levelNamed(const std::string& text, UserLevel& level) {
    for (UserLevel l : {UserLevel::user, UserLevel::operator_, UserLevel::administrator}) {
        if (text == userLevelName(l)) {
            level = l;
            return true;
        }
    }
    return false;
}

size_t administrators(const UserList::Entries& users) {
    return static_cast<size_t>(std::count_if(users.begin(), users.end(), [](const UserEntry& u) {
        return u.level == UserLevel::administrator;
    }));
}

// Why the name cannot stand in the file, or empty.
std::string nameRefusal(const std::string& name) {
    if (name.empty()) return "A user needs a name.";
    if (name.size() > USER_NAME_LIMIT) {
        return "A user name is at most " + std::to_string(USER_NAME_LIMIT) + " bytes.";
    }
    if (!isUsersFileWord(name)) {
        return "A user name is one word without blanks or control characters, not beginning "
               "with '#'.";
    }
    return {};
}

// The refusal never quotes the password.
std::string passwordRefusal(const std::string& password) {
    if (password.size() > USER_PASSWORD_LIMIT) {
        return "A password is at most " + std::to_string(USER_PASSWORD_LIMIT) + " bytes.";
    }
    if (!isUsersFileWord(password)) {
        return "A password is one word without blanks or control characters, not beginning with "
               "'#'.";
    }
    return {};
}

// The last bytes of a regular file; empty when it cannot be read.
std::string fileTail(const std::string& path, off_t most) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the fstat below then passes over whatever is not
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // A file of 20000 bytes with most 16384 is read from 3616, one of 500 bytes from 0.
        const off_t from = std::max<off_t>(0, info.st_size - most);
        text.resize(static_cast<size_t>(info.st_size - from));
        const ssize_t n = ::pread(fd, text.data(), text.size(), from);
        // The file may have shrunk since fstat, or the read may fail with -1: keep just the bytes
        // that came.
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // A tail cut mid-line starts at the next whole one.
        if (from > 0) {
            // Without a newline the tail is a piece of one long line, and nothing is kept.
            const size_t newline = text.find('\n');
            text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

// Walks back from the end and reverses at the close, so it need not split the whole text. With
// count 2, "a\nb\nc" yields c, then b, returned as b, c.
std::vector<std::string> lastLines(std::string_view text, size_t count) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    // A final newline ends the last line; it starts no other.
    if (text.back() == '\n') text.remove_suffix(1);
    size_t end = text.size();
    while (lines.size() < count) {
        // At end 0 an empty first line is all that is left; end - 1 would wrap around and make
        // rfind search the whole text again.
        const size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        lines.emplace_back(text.substr(start, end - start));
        if (newline == std::string_view::npos) break;
        end = newline;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

AdminRequests::AdminRequests(AdminSettings settings)
    : settings_(std::move(settings)), started_(std::chrono::steady_clock::now()) {}

bool AdminRequests::knows(std::string_view name) {
    return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

nlohmann::json AdminRequests::usersJson() const {
    // null tells the page that the users cannot be managed here, which an empty array would not.
    if (settings_.users == nullptr || settings_.usersFile.empty()) return nullptr;
    nlohmann::json list = nlohmann::json::array();
    // Passwords never leave the server.
    for (const UserEntry& user : *settings_.users->snapshot()) {
        list.push_back({{"name", user.name}, {"level", userLevelName(user.level)}});
    }
    return list;
}

nlohmann::json AdminRequests::logLines() const {
    if (settings_.logFile.empty()) return nullptr;
    // The log's bytes are the server's own text, but a peer's words in it
    // were made printable when written; replace what is not UTF-8 still.
    return lastLines(fileTail(settings_.logFile, LOG_TAIL_BYTES), LOG_LINES);
}

nlohmann::json AdminRequests::overview() const {
    // The steady clock does not jump when the system time is set; the cast drops the fraction, so
    // 59.9 s shows as 59.
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    nlohmann::json frontEnds = nlohmann::json::array();
    if (settings_.frontEnds) {
        for (const auto& [name, address] : settings_.frontEnds()) {
            frontEnds.push_back({{"name", name}, {"address", address}});
        }
    }
    return {{"version", VZCAM_VERSION},
            {"uptimeSeconds", up.count()},
            {"frontEnds", frontEnds},
            {"users", usersJson()},
            {"logFile", settings_.logFile.empty() ? nlohmann::json(nullptr)
                                                  : nlohmann::json(settings_.logFile)},
            {"log", logLines()}};
}

// ended is filled while the change is being worked out, so each later refusal has to clear it
// again, or sessions would end for a change that did not happen.
http::HttpResponse AdminRequests::change(std::string_view name, const nlohmann::json& body,
                                         const std::string& caller, EndedLogins& ended) {
    if (settings_.users == nullptr || settings_.usersFile.empty()) {
        return errorReply(409, "unmanaged", "The users cannot be managed: no users file.");
    }
    bool bad = false;
    const auto user = stringField(body, "name", bad);
    const auto password = stringField(body, "password", bad);
    const auto levelText = stringField(body, "level", bad);
    if (bad || !user) return badRequest("name, password and level are text; name is needed.");
    // This default is never stored: add insists on a level, and set takes the entry's own when
    // none is sent.
    UserLevel level = UserLevel::user;
    if (levelText && !levelNamed(*levelText, level)) {
        return badRequest("The level is Administrator, Operator or User.");
    }
    // A copy, for counting the users and administrators as they would be; the file gets the single
    // edit, not this list. entry points into it and must not be used after push_back or erase.
    UserList::Entries after = *settings_.users->snapshot();
    auto entry = std::find_if(after.begin(), after.end(),
                              [&](const UserEntry& e) { return e.name == *user; });
    UserEdit edit;
    edit.name = *user;
    const char* done = "changed";
    if (name == "admin/users/add") {
        if (std::string why = nameRefusal(*user); !why.empty()) return badRequest(why);
        if (!password || !levelText) return badRequest("A new user needs a password and a level.");
        if (std::string why = passwordRefusal(*password); !why.empty()) return badRequest(why);
        if (entry != after.end()) return errorReply(409, "exists", "That user is there already.");
        if (after.size() + 1 > USER_COUNT_LIMIT) {
            return errorReply(409, "too_many",
                              "At most " + std::to_string(USER_COUNT_LIMIT) + " users.");
        }
        edit.kind = UserEdit::Kind::add;
        edit.password = *password;
        edit.level = level;
        after.push_back({*user, *password, level});
        done = "added";
    } else if (name == "admin/users/remove") {
        if (entry == after.end()) return errorReply(404, "no_user", "There is no such user.");
        edit.kind = UserEdit::Kind::remove;
        after.erase(entry);
        ended = {*user, false};
        done = "removed";
    } else {
        if (entry == after.end()) return errorReply(404, "no_user", "There is no such user.");
        edit.kind = UserEdit::Kind::set;
        // An empty password counts as none sent, so the level can be changed alone. edit.password
        // then stays empty, which the test for ended below reads as unchanged.
        if (password && !password->empty()) {
            if (std::string why = passwordRefusal(*password); !why.empty()) return badRequest(why);
            edit.password = *password;
        }
        edit.level = levelText ? level : entry->level;
        const bool levelChanged = edit.level != entry->level;
        entry->level = edit.level;
        // Operator to User gives keepCaller false even when a password came along; a password
        // alone gives true. A set that changes neither leaves ended as it was.
        if (levelChanged || !edit.password.empty()) ended = {*user, !levelChanged};
    }
    // Without one nobody could manage the users again but by hand.
    if (administrators(after) == 0) {
        ended = {};
        return errorReply(409, "last_administrator",
                          "The last Administrator must stay, and stay an Administrator.");
    }
    UserList written;
    std::string error;
    if (!editUsersFile(settings_.usersFile, {edit}, written, error)) {
        ended = {};
        logAt(LogLevel::warn, "web: users file not changed: ", error);
        return errorReply(500, "not_written", "The users file was not changed: " + error);
    }
    // Takes the entries the writer handed back rather than the copy above, in which a set never
    // filled in the new password.
    settings_.users->replace(written.entries());
    logAt(LogLevel::info, "web: user ", peerText(*user), " ", done,
          edit.kind == UserEdit::Kind::remove ? "" : " as ",
          edit.kind == UserEdit::Kind::remove ? "" : userLevelName(edit.level), " by ",
          peerText(caller));
    return jsonReply(200, {{"ok", true}, {"users", usersJson()}});
}

}  // namespace vzcamd::web
