/*
 * Runs a program as the child of a new pseudo-terminal, sends it keystrokes and gathers what it
 * prints. The constructor forks and executes; after that, type writes to the master descriptor,
 * and waitFor polls and reads it into output_. Nothing clears output_, so text seen once keeps
 * matching. finish reaps the child, calling waitFor meanwhile so that a full terminal cannot block
 * it, and resets pid_ and terminal_ to -1; a second call, such as the destructor's, then does
 * nothing.
 */
#include "tests/tools/terminal_process.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vz_tool_test {

using Clock = std::chrono::steady_clock;

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv,
                                 const vz::test_support::Environment& environment) {
    // words and env own the text that the pointer arrays refer to, so neither may change once its
    // pointers are gathered.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // TERM is dropped because it is set again below; a duplicate would leave the child to
        // choose.
        if (std::strncmp(*entry, "VZCAM_", 6) != 0 && std::strncmp(*entry, "TERM=", 5) != 0)
            env.emplace_back(*entry);
    }
    env.emplace_back("TERM=dumb");
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 200;
    pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
        execve(args[0], args.data(), envp.data());
        // _exit keeps the forked copy from running the test program's exit handlers or flushing
        // its buffers a second time.
        _exit(127);
    }
}

TerminalProcess::~TerminalProcess() {
    finish(std::chrono::milliseconds(3000));
}

void TerminalProcess::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        const ssize_t put = write(terminal_, keys.data() + done, keys.size() - done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

bool TerminalProcess::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || terminal_ < 0) return false;
        pollfd waitFor{terminal_, POLLIN, 0};
        // A timeout and an interrupted poll both go round again; the deadline decides.
        if (poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(terminal_, buffer, sizeof buffer);
        if (got <= 0) return false;  // the child closed the terminal
        output_.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

int TerminalProcess::finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        waitFor("\x01never\x01", std::chrono::milliseconds(20));  // keep the terminal drained
    }
    // A killed child gives -1, whatever status then holds.
    const bool ended = done == pid_;
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    if (terminal_ >= 0) close(terminal_);
    terminal_ = -1;
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vz_tool_test
