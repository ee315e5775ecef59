/*
 * Starts children by posix_spawnp or fork, with pipes on the streams asked for, and talks to them
 * under time limits. Both ways of starting open a Pipes and hand it to State::adopt; a failure
 * returns an object that never started. Line and byte reads share one pending buffer, which
 * communicate empties first, so the calls can follow each other without losing output. The pid
 * goes to -1 under the mutex once the child is reaped, so a later signal can't hit a process that
 * reuses the number.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vz::test_support {

using Clock = std::chrono::steady_clock;

namespace {

// Clamped at 0 because poll takes a negative timeout as none at all: a deadline already past would
// block for good.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// The -1 makes a second close do nothing; the number may by then belong to another open file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The test's environment less its VZCAM_ variables, with extra set on top.
std::vector<std::string> childEnvironment(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VZCAM_", 6) != 0) entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : extra) {
        const std::string prefix = name + "=";
        // The inherited entry goes first, so the child sees one value per name. The prefix ends in
        // "=", so setting PATH leaves PATH_EXTRA alone.
        std::erase_if(entries, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        entries.push_back(prefix + value);
    }
    return entries;
}

// The pointers lead into the strings of words, which must outlive them unchanged. The null marks
// the end of the array for exec.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The pipes of one child: for each standard stream, the end the child gets
// and the end the test keeps, or -1 where the stream is not piped.
struct Pipes {
    int child[3] = {-1, -1, -1};
    int parent[3] = {-1, -1, -1};

    // On false the pipes already opened stay open, and the caller must run closeAll.
    bool open(const ChildOptions& options) {
        const Stream streams[3] = {options.input, options.output, options.errors};
        for (int i = 0; i < 3; ++i) {
            if (streams[i] != Stream::Pipe) continue;
            int ends[2];
            // Close-on-exec keeps these ends out of other programs started meanwhile. A stray copy
            // of a write end would hold back the reader's end of file.
            if (::pipe2(ends, O_CLOEXEC) != 0) return false;
            // ends[0] is the read end: the child reads its input and writes the other two streams.
            child[i] = i == STDIN_FILENO ? ends[0] : ends[1];
            parent[i] = i == STDIN_FILENO ? ends[1] : ends[0];
        }
        return true;
    }
    void closeChildEnds() {
        for (int& fd : child) closeFd(fd);
    }
    void closeAll() {
        closeChildEnds();
        for (int& fd : parent) closeFd(fd);
    }
};

constexpr auto kTerminateGrace = std::chrono::seconds(2);
// Added to what is left of runToCompletion's limit: with a limit of 10 s and outputs closed after
// 4 s, the wait may last 6 + 5 = 11 s.
constexpr auto kExitGrace = std::chrono::seconds(5);
constexpr int kErrorsFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

}  // namespace

// Held by pointer so that a ChildProcess can move although a mutex can't. A moved-from object has
// no State, hence the null checks in the methods.
struct ChildProcess::State {
    std::mutex mutex;  // pid between a waiting thread and a signalling one
    // -1 before the start and again after reaping; started tells the two apart, as it stays true.
    pid_t pid = -1;
    bool started = false;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::string pending;  // standard output read but not yet returned

    void adopt(pid_t child, Pipes& pipes) {
        pid = child;
        started = child > 0;
        // The test must drop its copies of the child's ends, or its reads would not end when the
        // child exits.
        pipes.closeChildEnds();
        input = pipes.parent[STDIN_FILENO];
        output = pipes.parent[STDOUT_FILENO];
        errors = pipes.parent[STDERR_FILENO];
    }
    void killAndReap() {
        // Held over both calls, so that no other thread reaps the child between the check, the
        // signal and the wait.
        std::lock_guard<std::mutex> lock(mutex);
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~State() {
        killAndReap();
        for (int* fd : {&input, &output, &errors}) closeFd(*fd);
    }
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Assigning over an object destroys its old State, which kills the child it held.
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv,
                                 const ChildOptions& options) {
    ChildProcess process;
    Pipes pipes;
    if (argv.empty() || !pipes.open(options)) {
        pipes.closeAll();
        return process;
    }
    // Writes to a child that has gone give EPIPE, not the end of the test.
    if (options.input == Stream::Pipe) std::signal(SIGPIPE, SIG_IGN);
    // Copied because posix_spawnp wants pointers to non-const characters.
    std::vector<std::string> words = argv;
    std::vector<std::string> entries = childEnvironment(options.environment);
    std::vector<char*> args = pointersTo(words);
    std::vector<char*> envp = pointersTo(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        // The duplicate loses close-on-exec, so the stream survives into the program while the
        // original end closes.
        if (pipes.child[i] >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.child[i], i);
    }
    if (options.errors == Stream::File) {
        // Opened directly as descriptor 2, which must stay open across exec, so O_CLOEXEC comes
        // off. In fork below, dup2 makes a copy without the flag.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errorsFile.c_str(),
                                         kErrorsFileFlags & ~O_CLOEXEC, 0644);
    }
    pid_t pid = -1;
    // The error comes back as the result, and pid is unspecified then, so it is set to -1 for the
    // check below.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) {
        pipes.closeAll();
        return process;
    }
    process.state_->adopt(pid, pipes);
    return process;
}

ChildProcess ChildProcess::fork(const std::function<int()>& body, const ChildOptions& options) {
    ChildProcess process;
    Pipes pipes;
    if (!pipes.open(options)) {
        pipes.closeAll();
        return process;
    }
    if (options.input == Stream::Pipe) std::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    // The child never leaves this block: _exit ends it without running the test's exit handlers or
    // flushing stdio buffers copied from the test.
    if (pid == 0) {
        for (int i = 0; i < 3; ++i) {
            if (pipes.child[i] >= 0) ::dup2(pipes.child[i], i);
        }
        if (options.errors == Stream::File) {
            const int file = ::open(options.errorsFile.c_str(), kErrorsFileFlags, 0644);
            if (file >= 0) ::dup2(file, STDERR_FILENO);
        }
        // The test's ends must go too: a child holding the write end of its own input would never
        // read end of file.
        pipes.closeAll();  // the standard streams keep their copies
        ::_exit(body());
    }
    if (pid < 0) {
        pipes.closeAll();
        return process;
    }
    process.state_->adopt(pid, pipes);
    return process;
}

bool ChildProcess::started() const {
    return state_ && state_->started;
}

bool ChildProcess::running() const {
    // A child that has exited but hasn't been waited for still counts.
    return pid() > 0;
}

pid_t ChildProcess::pid() const {
    if (!state_) return -1;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pid;
}

bool ChildProcess::write(std::string_view text) {
    if (!state_ || state_->input < 0) return false;
    // One write may take only part of the text, so the rest is offered again.
    while (!text.empty()) {
        const ssize_t put = ::write(state_->input, text.data(), text.size());
        if (put <= 0) return false;
        text.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

void ChildProcess::closeInput() {
    if (state_) closeFd(state_->input);
}

void ChildProcess::closeOutput() {
    if (state_) closeFd(state_->output);
}

namespace {

// Appends what the descriptor has within the deadline; false at its end,
// at an error or at the deadline.
bool readSome(int fd, Clock::time_point deadline, std::string& into) {
    pollfd waitFor{fd, POLLIN, 0};
    // With no time left poll still looks once, so data already there is read even at the deadline.
    if (::poll(&waitFor, 1, millisecondsLeft(deadline)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<size_t>(got));
    return true;
}

}  // namespace

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    if (!state_) return std::nullopt;
    const auto deadline = Clock::now() + limit;
    std::string& pending = state_->pending;
    for (;;) {
        // The buffer is searched before any read: if one read brings "a\nb\nc", two calls return a
        // and b without touching the pipe, and "c" waits for its newline. Text left without one at
        // the end of output stays in the buffer.
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        if (state_->output < 0 || !readSome(state_->output, deadline, pending)) return std::nullopt;
    }
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit,
                               std::string* seen) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // One deadline covers all the lines, so each read gets only the time that remains.
        const int left = millisecondsLeft(deadline);
        if (left <= 0) return false;
        const auto line = readLine(std::chrono::milliseconds(left));
        if (!line) return false;
        if (seen) *seen += *line + "\n";
        if (line->find(text) != std::string::npos) return true;
    }
}

bool ChildProcess::readBytes(void* data, size_t size, std::chrono::milliseconds limit) {
    if (!state_) return false;
    const auto deadline = Clock::now() + limit;
    std::string& pending = state_->pending;
    while (pending.size() < size) {
        // On failure the bytes gathered so far stay in the buffer for the next read.
        if (state_->output < 0 || !readSome(state_->output, deadline, pending)) return false;
    }
    std::memcpy(data, pending.data(), size);
    pending.erase(0, size);
    return true;
}

bool ChildProcess::communicate(const std::string& input, std::chrono::milliseconds limit,
                               std::string& out, std::string& err) {
    if (!state_) return false;
    State& s = *state_;
    // Output that earlier reads took from the pipe but didn't return comes first, which keeps the
    // order.
    out += s.pending;
    s.pending.clear();
    if (input.empty()) closeInput();
    const auto deadline = Clock::now() + limit;
    size_t written = 0;
    // A stream that isn't piped is -1 from the start and counts as ended.
    while (s.output >= 0 || s.errors >= 0) {
        const int left = millisecondsLeft(deadline);
        if (left <= 0) return false;
        // poll skips negative descriptors and reports no events for them, so closed streams can
        // keep their slots.
        pollfd fds[3] = {{s.output, POLLIN, 0}, {s.errors, POLLIN, 0}, {s.input, POLLOUT, 0}};
        if (::poll(fds, 3, left) <= 0) continue;
        int* outputs[2] = {&s.output, &s.errors};
        std::string* into[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN. The read then returns 0 and the
            // stream is closed, which lets the loop end.
            if (*outputs[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(*outputs[i], buffer, sizeof buffer);
            if (got <= 0) {
                closeFd(*outputs[i]);
                continue;
            }
            into[i]->append(buffer, static_cast<size_t>(got));
        }
        if (s.input >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::write(s.input, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // A child that stops reading its input is no failure: the input is closed and its
            // output still collected.
            if (put <= 0 || written == input.size()) closeInput();
        }
    }
    return true;
}

bool ChildProcess::signal(int signalNumber) {
    if (!state_) return false;
    // wait reaps under the same lock, so the pid can't be freed between the check and the signal.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->pid <= 0) return false;
    ::kill(state_->pid, signalNumber);
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (!state_) return std::nullopt;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            // Taken afresh for each try and released before the sleep, so another thread can
            // signal the child during a long wait.
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->pid <= 0) return std::nullopt;
            int status = 0;
            // WNOHANG gives 0 while the child runs. The deadline is checked after the try, so a
            // limit of 0 still collects a child that has ended.
            if (::waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
                // The status is handed out once; a later wait returns nothing.
                state_->pid = -1;
                return status;
            }
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> ChildProcess::stop(int signalNumber, std::chrono::milliseconds limit) {
    signal(signalNumber);
    return wait(limit);
}

void ChildProcess::kill() {
    if (state_) state_->killAndReap();
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds limit) {
    closeInput();
    const std::optional<int> status = stop(SIGTERM, limit);
    if (!status) kill();
    return status;
}

std::optional<int> ChildProcess::finish(std::chrono::milliseconds limit) {
    closeInput();
    const std::optional<int> status = wait(limit);
    // running() tells a timeout from a child that never started. The status terminate gets is
    // dropped, so the caller sees nothing even if SIGTERM worked.
    if (!status && running()) terminate(kTerminateGrace);
    return status;
}

int exitCode(std::optional<int> status) {
    // On Linux a raw status of 768 is exit code 3; a raw 9 is death by SIGKILL and gives -1.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

RunResult runToCompletion(const std::vector<std::string>& argv, const Environment& environment,
                          const std::string& input, std::chrono::milliseconds limit) {
    // Set before the spawn, so that starting the program uses up part of the limit.
    const auto deadline = Clock::now() + limit;
    ChildProcess child =
        ChildProcess::spawn(argv, {environment, Stream::Pipe, Stream::Pipe, Stream::Pipe, ""});
    RunResult result;
    if (!child.started()) {
        result.exitStatus = 127;
        return result;
    }
    std::optional<int> status;
    // A child that has closed both outputs is about to exit: a little
    // beyond the limit is allowed for that.
    if (child.communicate(input, limit, result.out, result.err))
        status = child.wait(std::chrono::milliseconds(millisecondsLeft(deadline)) + kExitGrace);
    // Empty when either communicate or the wait ran out of time. Output read until then stays in
    // the result, and exitStatus stays -1.
    if (!status) {
        result.timedOut = true;
        child.kill();
        return result;
    }
    result.exitStatus = exitCode(status);
    return result;
}

}  // namespace vz::test_support
