// "vzcamd users": the built server keeping a users file, its password from
// standard input or from a prompt on a real pseudo-terminal, its file read
// back as the server reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vzcamd/users.h"

namespace {

using namespace std::chrono_literals;
using vz::test_support::RunResult;
using vz::test_support::TempDir;

// Runs the built program as "vzcamd users ARGUMENTS" and hands input to its standard input. With
// the default empty input there is no password line to read, which suits list, remove and --help.
RunResult usersTool(const std::vector<std::string>& arguments, const std::string& input = "") {
    std::vector<std::string> argv = {vz::test_support::vzcamdPath(), "users"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return vz::test_support::runToCompletion(argv, {}, input, 10s);
}

// A file that cannot be opened gives an empty string, not a failure, so a missing file and an
// empty one look alike here.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask drops the file type bits: a regular file's 0100600 compares as 0600. A failed stat is
// recorded as a test failure, but the caller still gets a value back.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Iteration order is unspecified, so comparing the result with a list is only sound when at
    // most one name is expected.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(UsersTool, CommandLinesThatMakeNoSenseAreUsageErrors) {
    TempDir dir;
    const std::string file = dir.file("users");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"no command", {"--file", file}},
        {"an unknown command", {"--file", file, "rename", "bob"}},
        {"no file", {"add", "bob", "User"}},
        {"add without a level", {"--file", file, "add", "bob"}},
        {"an unknown level", {"--file", file, "add", "bob", "Root"}},
        {"a password on the command line", {"--file", file, "add", "bob", "User", "secret"}},
        {"a name beginning with #", {"--file", file, "add", "#bob", "User"}},
        {"a name with a blank", {"--file", file, "add", "bo b", "User"}},
        {"remove without a name", {"--file", file, "remove"}},
        {"two commands", {"--file", file, "list", "remove", "bob"}},
    };
    for (const Case& c : cases) {
        // Every case gets a password line, so that a missing password cannot be the reason for the
        // refusal. Status 2 sets a usage error apart from the 1 given for a refused change.
        const RunResult result = usersTool(c.arguments, "pw\n");
        EXPECT_EQ(result.exitStatus, 2) << c.what << ": " << result.err;
        EXPECT_FALSE(result.err.empty()) << c.what;
        // The cases share one path that nothing creates beforehand, so a file left by one case
        // would fail the later ones as well.
        EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
    }
    EXPECT_EQ(usersTool({"--help"}).exitStatus, 0);
}

TEST(UsersTool, AddsListsChangesAndRemovesKeepingEveryOtherLine) {
    TempDir dir;
    const std::string file = dir.file("users");
    // The steps below build on each other's file, so a failed command ends the test instead of
    // piling up misleading differences.
    ASSERT_EQ(
        usersTool({"--file", file, "add", "admin", "Administrator"}, "first-secret\n").exitStatus,
        0);
    EXPECT_EQ(contents(file), "admin first-secret Administrator\n");
    EXPECT_EQ(modeOf(file), 0600u);

    // A file an operator wrote by hand, comments and all; the level is
    // taken in any case and written as the server reads it.
    {
        // The temporary stream is closed at the end of this statement, before the tool runs. The
        // last line has no newline on purpose: add has to supply one, or "User" and "desk" would
        // run together.
        std::ofstream(file) << "# the desk\nadmin first-secret Administrator  # root of it all\n"
                               "\nwall wall-pw User";
        ::chmod(file.c_str(), 0644);
    }
    // The password line ends in CR LF, and neither character may reach the file: "desk-pw\r\n" is
    // stored as "desk-pw".
    RunResult result = usersTool({"--file", file, "add", "desk", "operator"}, "desk-pw\r\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(contents(file),
              "# the desk\nadmin first-secret Administrator  # root of it all\n\nwall wall-pw "
              "User\ndesk desk-pw Operator\n");
    EXPECT_EQ(modeOf(file), 0600u) << "a file rewritten is 0600 whatever it was";

    // A # inside a word belongs to the password; only one that begins a word starts a comment. The
    // changed line is written anew with single blanks, so the two before "# root of it all" become
    // one, while the untouched lines stay exact.
    result = usersTool({"--file", file, "passwd", "admin"}, "pw#2\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(contents(file),
              "# the desk\nadmin pw#2 Administrator # root of it all\n\nwall wall-pw User\ndesk "
              "desk-pw Operator\n");

    result = usersTool({"--file", file, "remove", "wall"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    result = usersTool({"--file", file, "list"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The listing gives name and level in file order, without passwords; the comment line and the
    // blank line are passed over.
    EXPECT_EQ(result.out, "admin Administrator\ndesk Operator\n");

    // The server reads the result.
    vzcamd::UserList users;
    std::string error;
    // Reading through the server's own loader shows that "pw#2" survives as a password and is not
    // cut at the #.
    ASSERT_TRUE(vzcamd::loadUsersFile(file, users, error)) << error;
    ASSERT_NE(users.find("admin"), nullptr);
    EXPECT_EQ(users.find("admin")->password, "pw#2");
    EXPECT_EQ(users.find("desk")->level, vzcamd::UserLevel::operator_);
    EXPECT_EQ(users.find("wall"), nullptr);
    // Each change replaced the file by a rename; nothing is left beside it.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"users"});
}

TEST(UsersTool, RefusalsLeaveTheFileAsItWasAndNeverShowThePassword) {
    TempDir dir;
    const std::string file = dir.file("users");
    ASSERT_EQ(usersTool({"--file", file, "add", "admin", "Administrator"}, "keep-me\n").exitStatus,
              0);
    const std::string before = contents(file);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;
        const char* errorHas;
    };
    const Case cases[] = {
        {"a name already there", {"add", "admin", "User"}, "other-pw\n", "already"},
        {"passwd for nobody", {"passwd", "nobody"}, "other-pw\n", "no user nobody"},
        {"remove nobody", {"remove", "nobody"}, "", "no user nobody"},
        {"a password of two words", {"add", "bob", "User"}, "two words\n", "one word"},
        {"a password beginning with #", {"add", "bob", "User"}, "#hash\n", "one word"},
        {"no password at all", {"add", "bob", "User"}, "", "no password"},
        {"an empty line", {"passwd", "admin"}, "\n", "one word"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--file", file};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult result = usersTool(arguments, c.input);
        EXPECT_EQ(result.exitStatus, 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.errorHas), std::string::npos) << c.what << ": " << result.err;
        // These two are pieces of the rejected passwords "two words" and "#hash"; an error message
        // quoting its input would contain them.
        EXPECT_EQ(result.err.find("two words"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("hash"), std::string::npos) << result.err;
        EXPECT_EQ(contents(file), before) << c.what;
    }
    // A file the server would refuse to read is not edited either.
    std::ofstream(file, std::ios::app) << "broken line\n";
    const RunResult result = usersTool({"--file", file, "add", "bob", "User"}, "bob-pw\n");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("line 2"), std::string::npos) << result.err;
    // And a missing file is made only by add.
    EXPECT_EQ(usersTool({"--file", dir.file("absent"), "list"}).exitStatus, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

// The tool on a pseudo-terminal, as an operator runs it.
class TerminalRun {
  public:
    // Forks the tool with the terminal's slave side as its standard streams and keeps the master
    // side. Any failure before the fork leaves pid_ at -1, which started() reports, so callers
    // must check that first.
    explicit TerminalRun(const std::vector<std::string>& arguments) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave = ::ptsname(master_);
        std::vector<std::string> argv = {vz::test_support::vzcamdPath(), "users"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            // After setsid the child has no controlling terminal, and on Linux opening the slave
            // without O_NOCTTY makes it one, so /dev/tty in the tool leads here too.
            const int fd = ::open(slave.c_str(), O_RDWR);
            // _exit ends the child without running the test program's exit handlers or flushing
            // buffers copied from the parent.
            if (fd < 0) ::_exit(126);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // The pointers refer to the strings in argv, which must stay alive and unchanged until
            // execv; the list has to end in a null pointer.
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        // The check matters: kill with a pid of -1 would signal every process the user may reach.
        // A child already reaped by exitStatus() has pid_ at -1 and is skipped.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return master_ >= 0 && pid_ > 0; }

    // Reads what the terminal shows until it holds text, within 5 s.
    bool waitFor(const std::string& text) {
        // One deadline covers all reads, so output trickling in cannot extend the wait. The search
        // covers everything shown so far, so text that arrived along with an earlier prompt is
        // found without another read.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (shown_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd p{master_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            shown_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool echoOn() const {
        struct termios settings {};
        // On Linux the master reports the settings of the slave side, so this sees what the tool
        // has set.
        return ::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    void type(const std::string& text) {
        // Bytes written to the master arrive as keyboard input; the text needs its newline for a
        // line-wise read to return. ASSERT_EQ leaves only this function, not the calling test.
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The exit status within 5 s, -1 when it did not end.
    int exitStatus() {
        // 500 tries with 10 ms between them make up the 5 s. A child ended by a signal also gives
        // -1.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped and its pid may be reused, so the destructor must not signal
                // it.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }
    const std::string& shown() const { return shown_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
};

TEST(UsersTool, APromptOnATerminalAsksTwiceWithEchoOff) {
    TempDir dir;
    const std::string file = dir.file("users");
    {
        TerminalRun run({"--file", file, "add", "admin", "Administrator"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Password for admin: ")) << run.shown();
        // Checked as soon as the prompt is visible: echo has to be off before the prompt is
        // printed, or a fast typist's first characters would show.
        EXPECT_FALSE(run.echoOn());
        run.type("typed-secret\n");
        ASSERT_TRUE(run.waitFor("again: ")) << run.shown();
        EXPECT_FALSE(run.echoOn());
        run.type("typed-secret\n");
        EXPECT_EQ(run.exitStatus(), 0) << run.shown();
        // The terminal outlives the tool for as long as the master is open, so its settings can
        // still be read after the exit.
        EXPECT_TRUE(run.echoOn()) << "the terminal's echo is back";
        // With echo on, the first typed line would have come back through the master ahead of the
        // second prompt, and so be in the text collected.
        EXPECT_EQ(run.shown().find("typed-secret"), std::string::npos) << run.shown();
    }
    EXPECT_EQ(contents(file), "admin typed-secret Administrator\n");
    {
        TerminalRun run({"--file", file, "passwd", "admin"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Password for admin: ")) << run.shown();
        run.type("one-thing\n");
        ASSERT_TRUE(run.waitFor("again: ")) << run.shown();
        run.type("another\n");
        // Two different entries are a refusal like the others: a message, status 1, echo restored
        // and, as the comparison after this block shows, the earlier password kept.
        EXPECT_TRUE(run.waitFor("differ")) << run.shown();
        EXPECT_EQ(run.exitStatus(), 1) << run.shown();
        EXPECT_TRUE(run.echoOn());
    }
    EXPECT_EQ(contents(file), "admin typed-secret Administrator\n");
}

}  // namespace
