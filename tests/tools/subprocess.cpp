/*
 * Starts child processes over pipes and collects what they print. runProcess does it in one call,
 * with a poll loop that serves the streams until both outputs end or the limit passes.
 * RunningProcess keeps its child between calls: send and readLine work the pipes until finish or
 * terminate reaps it. Both ways go through spawn, and both ignore SIGPIPE for the whole calling
 * process, so that writing to a child that has gone returns an error instead of ending the caller.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vz_tool_test {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited VZCAM_ variables are dropped before the extras are added, so settings from the
// caller's shell do not reach the child, while an extra may itself have a VZCAM_ name.
std::vector<std::string> childEnvironment(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VZCAM_", 6) != 0) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// Both ends are close-on-exec, so the child keeps just the copies that dup2 puts on its standard
// streams. Otherwise it would hold the write end of its own input and never see end of file. There
// is no destructor: whoever uses a Pipe closes its ends.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read = ends[0];
        write = ends[1];
    }
};

// Starts argv with the three pipes; the child's ends are closed here.
pid_t spawn(const std::vector<std::string>& argv, const Environment& environment, Pipe& in,
            Pipe& out, Pipe* err) {
    // The argument and environment arrays are built before fork, because the child of a threaded
    // process may call only async-signal-safe functions until execve. args points into words, so
    // words must not change afterwards.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    std::vector<std::string> env = childEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in.read, STDIN_FILENO);
        dup2(out.write, STDOUT_FILENO);
        if (err) dup2(err->write, STDERR_FILENO);
        // No PATH search takes place, so argv[0] must be a path to the program.
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and the buffered output copied from the parent. A program
        // that could not be started thus shows up as status 127.
        _exit(127);
    }
    // While the parent held a write end of an output pipe, reading that pipe would never report
    // its end.
    close(in.read);
    close(out.write);
    if (err) close(err->write);
    return pid;
}

int waitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& input, std::chrono::milliseconds limit) {
    Pipe in, out, err;
    const pid_t pid = spawn(argv, environment, in, out, &err);
    ProcessResult result;
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // With nothing to feed, closing at once gives the child end of file straight away.
    if (input.empty()) {
        close(in.write);
        in.write = -1;
    }
    const auto deadline = Clock::now() + limit;
    int openOutputs = 2;
    while (openOutputs > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            // The kill only ends the child; the waitpid after the loop reaps it.
            kill(pid, SIGKILL);
            break;
        }
        // Rebuilt on each pass, because closed outputs become -1, and poll skips negative
        // descriptors.
        pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
        const int count = in.write >= 0 ? 3 : 2;
        if (poll(fds, count, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as well, because a pipe whose writers are gone may report nothing
            // else; the read then returns 0 and the stream is closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                (i == 0 ? out.read : err.read) = -1;
                --openOutputs;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
        if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = write(in.write, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // A failed write, as when the child has closed its input, just ends the feeding; its
            // output is still collected.
            if (put <= 0 || written == input.size()) {
                close(in.write);
                in.write = -1;
            }
        }
        if (out.read < 0 && err.read < 0) break;
    }
    for (int fd : {in.write, out.read, err.read}) {
        if (fd >= 0) close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitStatus = result.timedOut ? -1 : waitStatus(status);
    return result;
}

RunningProcess::RunningProcess(const std::vector<std::string>& argv,
                               const Environment& environment) {
    signal(SIGPIPE, SIG_IGN);
    Pipe in, out;
    pid_ = spawn(argv, environment, in, out, nullptr);
    input_ = in.write;
    output_ = out.read;
}

RunningProcess::~RunningProcess() {
    // Returns at once when finish or terminate has already reaped the child.
    finish(std::chrono::milliseconds(3000));
}

void RunningProcess::send(const std::string& text) {
    if (input_ < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(input_, text.data() + done, text.size() - done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

std::optional<std::string> RunningProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // pending_ is searched before the deadline is checked, so a buffered line is returned even
        // with a limit of zero. If one read brings "a\nb\nc", two calls return "a" and "b", and
        // "c" waits for its newline.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || output_ < 0) return std::nullopt;
        pollfd waitFor{output_, POLLIN, 0};
        if (poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

bool RunningProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit,
                                 std::string* seen) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Each read gets only the time left, so the limit covers the whole search and not each
        // line.
        auto line = readLine(left);
        if (!line) return false;
        if (seen) *seen += *line + "\n";
        if (line->find(text) != std::string::npos) return true;
    }
}

void RunningProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

namespace {

// Waits for the child until the deadline; true with its status when it ended.
bool reapBefore(pid_t pid, Clock::time_point deadline, int& status) {
    pid_t done = 0;
    // waitpid gives 0 while the child still runs. It is asked before the clock, so a child that
    // has already ended is reaped even when the deadline has passed.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done == pid;
}

void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

// To be called only once the child is reaped. Clearing pid_ keeps a later finish or terminate from
// signalling a number the system may have given to another process.
void RunningProcess::release() {
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
}

int RunningProcess::finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    // Comes before the wait, so that a child that reads until end of file can exit by itself.
    closeInput();
    int status = 0;
    bool ended = reapBefore(pid_, Clock::now() + limit, status);
    if (!ended) {
        kill(pid_, SIGTERM);
        if (!reapBefore(pid_, Clock::now() + std::chrono::milliseconds(2000), status))
            killAndReap(pid_);
    }
    release();
    // ended covers only the first wait: a child that exits with 0 after the SIGTERM still gives
    // -1.
    return ended ? waitStatus(status) : -1;
}

int RunningProcess::terminate(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    closeInput();
    kill(pid_, SIGTERM);
    int status = 0;
    // Here a child that catches SIGTERM and exits with 0 gives 0, while one that dies of the
    // signal gives -1 through waitStatus.
    const bool ended = reapBefore(pid_, Clock::now() + limit, status);
    if (!ended) killAndReap(pid_);
    release();
    return ended ? waitStatus(status) : -1;
}

std::string binaryDir() {
    return VZCAM_TEST_BINARY_DIR;
}
std::string vzcamPath() {
    return binaryDir() + "/tools/vzcam/vzcam";
}
std::string vzcamdPath() {
    return binaryDir() + "/tools/vzcamd/vzcamd";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vzcam-tool-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vz_tool_test
