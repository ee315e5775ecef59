/*
 * Reads the users file into a list that sign-ins look up while it may be replaced. loadUsersFile
 * checks the file's permissions and hands the text to parseUsers, which puts the new list in place
 * only when every line is good. UserList holds a shared pointer to a constant vector; its mutex
 * guards that pointer alone, so searches run on a snapshot without the lock.
 */
#include "vzcamd/users.h"

#include <sys/stat.h>

#include <sstream>
#include <unordered_set>

#include "vzcamd/bounded_file.h"
#include "vzcamd/credential_file.h"

namespace vzcamd {

namespace {

struct LevelName {
    UserLevel level;
    const char* name;
};

constexpr LevelName LEVEL_NAMES[] = {
    {UserLevel::administrator, "Administrator"},
    {UserLevel::operator_, "Operator"},
    {UserLevel::user, "User"},
    {UserLevel::anonymous, "Anonymous"},
};

// Matches the exact spelling, capitals included. Anonymous is in the table for userLevelName only,
// so no line of the file can grant it.
bool levelNamed(std::string_view text, UserLevel& level) {
    for (const LevelName& entry : LEVEL_NAMES) {
        if (entry.level != UserLevel::anonymous && text == entry.name) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

// Any white space separates words, a carriage return too, so lines ending in CR LF parse the same.
std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A '#' that begins a word starts a comment; inside a word it is part of
// it, so that a password may hold one.
std::string_view withoutComment(std::string_view line) {
    // "bob x#y User # night" keeps x#y whole and is cut before the second '#'.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Neither a name nor a password can hold white space, as there is no quoting: exactly three words
// must remain.
bool parseLine(std::string_view line, UserEntry& entry, std::string& problem) {
    const std::vector<std::string> words = wordsOf(line);
    if (words.size() != 3) {
        problem = "expected NAME PASSWORD LEVEL";
        return false;
    }
    if (!levelNamed(words[2], entry.level)) {
        // The word is not echoed: a password holding a space ends up here.
        problem = "the third word is not a level (Administrator, Operator or User)";
        return false;
    }
    entry.name = words[0];
    entry.password = words[1];
    return true;
}

}  // namespace

// The result points to static text and need not be freed; a value outside the table gives "?".
const char* userLevelName(UserLevel level) {
    for (const LevelName& entry : LEVEL_NAMES) {
        if (entry.level == level) return entry.name;
    }
    return "?";
}

UserList& UserList::operator=(const UserList& other) {
    if (this == &other) return *this;
    // Taken before this list's own lock, so the two mutexes are never held together and two lists
    // assigned to each other on different threads cannot deadlock.
    std::shared_ptr<const Entries> taken = other.snapshot();
    const std::lock_guard lock(mutex_);
    users_ = std::move(taken);
    return *this;
}

std::shared_ptr<const UserList::Entries> UserList::snapshot() const {
    const std::lock_guard lock(mutex_);
    return users_;
}

// Compares names exactly and returns the first match, or null when there is none.
UserRef UserList::find(std::string_view name) const {
    const std::shared_ptr<const Entries> users = snapshot();
    for (const UserEntry& user : *users) {
        // Shares the snapshot's ownership, so the entry outlives a replacement.
        if (user.name == name) return UserRef(users, &user);
    }
    return nullptr;
}

// The lock covers the copy as well as the exchange, or two adds at once could lose one of the
// users. It does not check for a name already present.
void UserList::add(UserEntry entry) {
    const std::lock_guard lock(mutex_);
    auto grown = std::make_shared<Entries>(*users_);
    grown->push_back(std::move(entry));
    users_ = std::move(grown);
}

// The new list is built before the lock is taken, so readers wait only for the exchange of a
// pointer.
void UserList::replace(Entries users) {
    auto fresh = std::make_shared<const Entries>(std::move(users));
    const std::lock_guard lock(mutex_);
    users_ = std::move(fresh);
}

// On failure users keeps what it held before. Text with nothing but blank lines and comments is
// valid and gives an empty list.
bool parseUsers(std::string_view text, UserList& users, std::string& error) {
    // Gathered apart and put in place once: each add to a list copies it.
    UserList::Entries parsed;
    std::unordered_set<std::string> names;
    size_t lineNumber = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in an error matches the line in the
        // file.
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed; the empty remainder then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = withoutComment(line);
        if (wordsOf(line).empty()) continue;
        UserEntry entry;
        std::string problem;
        if (!parseLine(line, entry, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
        if (!names.insert(entry.name).second) {
            error = "line " + std::to_string(lineNumber) + ": user " + entry.name + " given twice";
            return false;
        }
        parsed.push_back(std::move(entry));
    }
    users.replace(std::move(parsed));
    return true;
}

// On failure users is left as it was, and error is extended with the path in front.
bool loadUsersFile(const std::string& path, UserList& users, std::string& error) {
    std::string text;
    struct stat info {};
    if (!readBoundedFile(path, USERS_FILE_LIMIT, text, error, &info)) {
        error = "users file " + path + " " + error;
        return false;
    }
    // systemd's copy of the file (LoadCredential=) may show its access list's
    // mask as group bits; no group may read it for that.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && !isServiceCredential(path, info)) {
        error = "users file " + path +
                " may be read or changed by its group or others (chmod 600 it): refused";
        return false;
    }
    if (!parseUsers(text, users, error)) {
        error = "users file " + path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace vzcamd
