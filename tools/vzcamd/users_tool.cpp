/*
 * Edits the users file as a list of text lines, either from the command line (runUsersTool) or for
 * a caller that passes a batch of changes (editUsersFile). Both take the same path: the file is
 * read and parsed, the user's line is looked up, lines are added, erased or rebuilt in memory, and
 * the joined text is parsed again before it replaces the file. Until that last step nothing on
 * disk changes, so an earlier refusal needs no undoing. The password prompt shares its saved
 * terminal settings with a signal handler through two globals.
 */
#include "vzcamd/users_tool.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "vzcamd/bounded_file.h"
#include "vzcamd/server_options.h"
#include "vzcamd/users.h"

namespace vzcamd {

namespace {

constexpr int DONE_EXIT = 0;

constexpr size_t PASSWORD_LIMIT = USER_PASSWORD_LIMIT;

bool isWord(const std::string& text) {
    return isUsersFileWord(text);
}

// The terminal's settings while a password is typed, put back however the
// prompt ends, a signal included.
struct termios savedTerminal;
// Nonzero while savedTerminal holds settings that must be put back. Both the signal handler and
// EchoOff read it, hence the volatile sig_atomic_t.
volatile std::sig_atomic_t terminalChanged = 0;

void restoreTerminalAndDie(int signalNumber) {
    if (terminalChanged != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    // With the default action back in place, raising the signal again lets it act as if never
    // caught, so the parent process sees the real signal and not an ordinary exit.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Turns echo off for the length of a scope. The saved settings and the flag are globals, as a
// signal handler can take no object, so no two of these may live at once.
class EchoOff {
  public:
    EchoOff() {
        // The settings are saved before any handler that uses them is installed. When they can't
        // be read, the terminal is left alone, and the flag still at 0 keeps the destructor from
        // writing back settings that were never fetched.
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
            std::signal(signalNumber, restoreTerminalAndDie);
        }
        terminalChanged = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0 ? 1 : 0;
    }
    ~EchoOff() {
        if (terminalChanged != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        terminalChanged = 0;
        // The handlers go back to the default action, not to whatever was set before the prompt.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
            std::signal(signalNumber, SIG_DFL);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// One line of standard input without its line end; nothing at the end of
// the input before any byte or past the limit.
std::optional<std::string> readInputLine(bool& tooLong) {
    std::string line;
    tooLong = false;
    for (;;) {
        char c = 0;
        // Unbuffered reads of one byte take nothing past the line end, so a second call finds the
        // next line still waiting. A read error other than EINTR counts as the end of the input.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // An empty line comes back as an empty string, not as nothing; readPassword then refuses
        // it because it is no word.
        if (c == '\n') return line;
        // Tested before the byte is added: 1024 bytes followed by a line end pass, and a 1025th
        // byte is refused.
        if (line.size() == PASSWORD_LIMIT) {
            tooLong = true;
            return std::nullopt;
        }
        line.push_back(c);
    }
    if (line.empty()) return std::nullopt;
    return line;
}

// Input piped in with "\r\n" line ends leaves a '\r' behind, which isWord would refuse as a
// control character. One at most is taken off.
std::string withoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The password: typed twice at a prompt with echo off when standard input
// is a terminal, else the first line of standard input. Never an argument,
// which any user could read in the process list.
bool readPassword(const std::string& name, std::string& password, std::string& error) {
    bool tooLong = false;
    std::optional<std::string> first;
    if (::isatty(STDIN_FILENO) != 0) {
        std::optional<std::string> second;
        {
            // The inner scope puts the terminal back before any error is reported. Prompts go to
            // standard error, which keeps them out of standard output.
            EchoOff quiet;
            std::cerr << "Password for " << name << ": " << std::flush;
            first = readInputLine(tooLong);
            // With echo off the Enter key moves no cursor, so the line is ended here.
            std::cerr << "\n";
            if (first && !tooLong) {
                std::cerr << "Password for " << name << " again: " << std::flush;
                second = readInputLine(tooLong);
                std::cerr << "\n";
            }
        }
        if (first && second && *first != *second) {
            error = "the two passwords differ; nothing changed";
            return false;
        }
    } else {
        first = readInputLine(tooLong);
    }
    // Tested before the missing line below, because a line that is too long also comes back as
    // nothing and would be reported as ended input.
    if (tooLong) {
        error = "the password is longer than " + std::to_string(PASSWORD_LIMIT) + " bytes";
        return false;
    }
    if (!first) {
        error = "no password given (standard input ended)";
        return false;
    }
    password = withoutCarriageReturn(*first);
    if (!isWord(password)) {
        // Not echoed: it is the secret.
        error =
            "a password must be one word without blanks or control characters, not "
            "beginning with '#': the users file keeps it as one word";
        return false;
    }
    return true;
}

// The users file as lines, so that an edit leaves every other line, its
// comments included, exactly as it was.
struct UsersFileText {
    bool exists = false;
    std::vector<std::string> lines;  // without their '\n'
    bool endsWithNewline = true;
    // Parsed from the text as it was read; later changes to lines do not reach it.
    UserList users;

    // The line that names the user, or nothing.
    std::optional<size_t> lineOf(const std::string& name) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            UserList one;
            std::string ignored;
            if (parseUsers(lines[i], one, ignored) && one.size() == 1 &&
                one.entries().front().name == name) {
                return i;
            }
        }
        return std::nullopt;
    }

    // The inverse of the split in readUsersFileText. The flag matters for the last line alone:
    // lines "a" and "b" give "a\nb\n" with it and "a\nb" without.
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || endsWithNewline) out += '\n';
        }
        return out;
    }
};

// Fills file from the disk. A missing file is a success only if mayBeMissing is set, and file then
// keeps its defaults: no lines, no users. A file that does not parse is refused, so an edit starts
// from text the parser accepts.
bool readUsersFileText(const std::string& path, bool mayBeMissing, UsersFileText& file,
                       std::string& error) {
    struct stat info {};
    // lstat does not follow links, so a link whose target is gone does not count as a missing
    // file. Any other failure is left for readBoundedFile to report.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT && mayBeMissing) return true;
    std::string text;
    if (!readBoundedFile(path, USERS_FILE_LIMIT, text, error)) {
        error = "users file " + path + " " + error;
        return false;
    }
    if (!parseUsers(text, file.users, error)) {
        error = "users file " + path + ": " + error + "; mend it first, nothing changed";
        return false;
    }
    file.exists = true;
    file.endsWithNewline = text.empty() || text.back() == '\n';
    size_t start = 0;
    // "a\nb\n" gives "a" and "b": start reaches 4, the size, and the loop ends without an empty
    // third line. Whether a final '\n' was there is kept in endsWithNewline instead.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            file.lines.push_back(text.substr(start));
            break;
        }
        file.lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// What follows the level on a user's line (a comment), kept by passwd.
std::string commentOf(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return " " + line.substr(i);
        }
    }
    return std::string();
}

int failed(const std::string& error) {
    std::cerr << "vzcamd users: " << error << "\n";
    return RUNTIME_FAILURE_EXIT;
}

int usageError(const std::string& error) {
    std::cerr << "vzcamd users: " << error << "\nRun vzcamd users --help for more information.\n";
    return USAGE_EXIT;
}

}  // namespace

bool isUsersFileWord(const std::string& text) {
    if (text.empty() || text.front() == '#') return false;
    for (const char c : text) {
        // A plain char may be signed: the byte 0xC3 would then be -61, below 0x20, and UTF-8 names
        // would be refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// Works on the lines in memory and writes once at the end, so if the third edit fails the first
// two are not written either. Each edit sees the result of those before it, and users is assigned
// only after the file has been replaced.
bool editUsersFile(const std::string& path, const std::vector<UserEdit>& edits, UserList& users,
                   std::string& error) {
    UsersFileText file;
    if (!readUsersFileText(path, false, file, error)) return false;
    for (const UserEdit& edit : edits) {
        // An empty password passes here because for a set it means that the old one stays. The
        // error does not say which word was refused, as it may be the password.
        if (!isWord(edit.name) || (!edit.password.empty() && !isWord(edit.password))) {
            error = "a name or password the users file cannot hold as one word";
            return false;
        }
        // Looked up afresh for each edit, since an erase moves the later lines up and an add may
        // have brought the name in.
        const std::optional<size_t> line = file.lineOf(edit.name);
        if (edit.kind == UserEdit::Kind::add) {
            if (line) {
                error = "user " + edit.name + " is in " + path + " already";
                return false;
            }
            file.endsWithNewline = true;
            file.lines.push_back(edit.name + " " + edit.password + " " + userLevelName(edit.level));
            continue;
        }
        if (!line) {
            error = "no user " + edit.name + " in " + path;
            return false;
        }
        if (edit.kind == UserEdit::Kind::remove) {
            file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(*line));
            continue;
        }
        UserList one;
        std::string ignored;
        // The result needs no test: lineOf has just parsed this same line into exactly one entry,
        // so front() exists.
        parseUsers(file.lines[*line], one, ignored);
        const std::string password =
            edit.password.empty() ? one.entries().front().password : edit.password;
        // The line is rebuilt with single spaces between its words. The right side is complete
        // before the assignment, so commentOf still reads the old line.
        file.lines[*line] = edit.name + " " + password + " " + userLevelName(edit.level) +
                            commentOf(file.lines[*line]);
    }
    UserList check;
    const std::string text = file.text();
    if (!parseUsers(text, check, error)) {
        error = "the new users file would not read: " + error;
        return false;
    }
    if (!replaceFileAtomically(path, text, error)) return false;
    users = check;
    return true;
}

bool replaceFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary file sits in the target's own folder because rename can't cross file systems.
    // For /etc/vzcamd/users the pattern is /etc/vzcamd/.users.XXXXXX; a bare "users" has no parent
    // and uses "." instead.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file 0600 whatever the umask.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write beside " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    struct stat old {};
    // A replacement that can't be given the old file's owner and group is a failure, since the
    // server might otherwise lose its access to the file. With no old file the new one belongs to
    // whoever runs this.
    if (ok && ::stat(path.c_str(), &old) == 0) ok = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    // write may take less than it was given: after 100 of 300 bytes the next call starts at byte
    // 100.
    for (size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a crash the name can't lead to a file whose
    // contents never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    const int writeErrno = errno;
    // close stands to the left of && so that it runs even after a failure; the other way round the
    // descriptor would stay open.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : writeErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place by now, so a failure here is not reported as
    // one.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

// Refuses as much as it can before it asks for a password: usage first, then the name, the file,
// and whether the user is there.
int runUsersTool(int argc, char** argv) {
    CLI::App app{
        "vzcamd users: keeps the users file of the HTTP, ONVIF and RTSP front ends (vzcamd "
        "--users FILE), one \"NAME PASSWORD LEVEL\" line per user. Passwords are asked for with "
        "echo off, or read as the first line of standard input when it is not a terminal; never "
        "from the command line. The file is rewritten whole, mode 0600, by a rename, so that the "
        "server never reads half of it; its other lines and comments stay as they were.",
        "vzcamd users"};
    app.footer(
        "Exit status: 0 done, 1 refused or failed (a user already there or missing, a file that "
        "cannot be read, written or parsed), 2 a usage error.");
    app.require_subcommand(1, 1);
    std::string path;
    app.add_option("--file,-f", path, "The users file, e.g. /etc/vzcamd/users.")->required();
    // Shared by the subcommands, which is sound because exactly one of them can be given.
    std::string name;
    std::string level;
    const auto levelCheck = CLI::IsMember({"Administrator", "Operator", "User"}, CLI::ignore_case);
    CLI::App* add = app.add_subcommand(
        "add",
        "Add the user NAME at LEVEL (Administrator, Operator or User), asking for the "
        "password; the file is created when missing.");
    add->add_option("NAME", name, "The user's name, one word.")->required();
    add->add_option("LEVEL", level, "Administrator, Operator or User.")
        ->required()
        ->check(levelCheck);
    CLI::App* remove = app.add_subcommand("remove", "Remove the user NAME.");
    remove->add_option("NAME", name, "The user's name.")->required();
    CLI::App* list = app.add_subcommand("list", "List the users and their levels, no passwords.");
    CLI::App* passwd =
        app.add_subcommand("passwd", "Give the user NAME a new password, asking for it.");
    passwd->add_option("NAME", name, "The user's name.")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help by an exception; exit prints the text and returns 0 for it,
        // while real parse errors give a nonzero code that becomes USAGE_EXIT.
        return app.exit(e) == 0 ? DONE_EXIT : USAGE_EXIT;
    }
    // The level as the file spells it, whatever the case it was typed in.
    for (const UserLevel known :
         {UserLevel::administrator, UserLevel::operator_, UserLevel::user}) {
        // "operator" becomes "Operator". The level stays empty for the other subcommands and
        // matches none of the names.
        if (strcasecmp(level.c_str(), userLevelName(known)) == 0) level = userLevelName(known);
    }
    // list takes no NAME, so its empty name must not be refused here.
    if (!list->parsed() && !isWord(name)) {
        return usageError("\"" + name +
                          "\" is not a user name: one word without blanks or control characters, "
                          "not beginning with '#'");
    }

    UsersFileText file;
    std::string error;
    // Only add may start without a file; the other subcommands need a user that is already in one.
    if (!readUsersFileText(path, add->parsed(), file, error)) return failed(error);

    if (list->parsed()) {
        for (const UserEntry& user : file.users.entries()) {
            std::cout << user.name << " " << userLevelName(user.level) << "\n";
        }
        return DONE_EXIT;
    }
    const std::optional<size_t> line = file.lineOf(name);
    if (add->parsed() && line) {
        return failed("user " + name + " is in " + path +
                      " already (vzcamd users passwd changes a password)");
    }
    if (!add->parsed() && !line) return failed("no user " + name + " in " + path);

    std::string password;
    // remove needs no password, and the test order keeps it from prompting.
    if (!remove->parsed() && !readPassword(name, password, error)) return failed(error);
    if (add->parsed()) {
        file.endsWithNewline = true;
        file.lines.push_back(name + " " + password + " " + level);
    } else if (remove->parsed()) {
        file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(*line));
    } else {
        const UserRef user = file.users.find(name);
        // passwd takes no LEVEL, so the level comes from the parsed list, and the comment is
        // carried over from the old line.
        file.lines[*line] =
            name + " " + password + " " + userLevelName(user->level) + commentOf(file.lines[*line]);
    }
    // What is written is read back as the server reads it before it
    // replaces the file.
    UserList check;
    const std::string text = file.text();
    if (!parseUsers(text, check, error)) return failed("the new file would not read: " + error);
    if (!replaceFileAtomically(path, text, error)) return failed(error);
    return DONE_EXIT;
}

}  // namespace vzcamd
