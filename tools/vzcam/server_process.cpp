/*
 * Finds a server program, starts it as a child, learns its port from the first line it prints, and
 * stops it again. The constructor prepares arguments and environment, forks, and reads the child's
 * standard output through a pipe until a newline, the end of output or the time limit. It either
 * leaves a running child with a valid port or stops the child and throws. stop asks with SIGTERM,
 * then forces with SIGKILL; the destructor calls it too.
 */
#include "vzcam/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "vzcam/camera_call.h"

namespace vzcam_cli {
namespace {

bool isExecutable(const std::string& path) {
    struct stat info {};
    // A directory can also pass the X_OK test, so the regular-file test is needed as well.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string ownDirectory() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    // readlink writes no closing zero, so the string is built from the returned length.
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeServer(int outputWrite, int logFile, char* const* argv, char* const* envp) {
    // Asks the kernel to send the child SIGTERM when its parent dies, so a parent that ends
    // without calling stop does not leave it running. The setting outlasts execve for an ordinary
    // program.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The copies made by dup2 do not carry close-on-exec, so they stay open in the new program
    // while the original descriptors close.
    dup2(outputWrite, STDOUT_FILENO);
    if (logFile >= 0) dup2(logFile, STDERR_FILENO);
    execve(argv[0], argv, envp);
    // Reached only if execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the pipe closes and the parent sees the end of output.
    _exit(127);
}

// Our environment with the launch's variables put in place of (or beside)
// ours, prepared before fork so that the child allocates nothing.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            // The "=" is part of the comparison, so overriding PATH does not drop a variable such
            // as PATH_EXTRA.
            replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

std::string findSiblingProgram(const std::string& name, const std::string& givenPath) {
    // A given path is the only one tried; if it is not executable the result is empty, with no
    // search.
    if (!givenPath.empty()) return isExecutable(givenPath) ? givenPath : "";
    const std::string directory = ownDirectory();
    // From /b/vzcam, "vzcamd" is looked for as /b/vzcam/../vzcamd/vzcamd first, then as
    // /b/vzcam/vzcamd.
    for (const std::string& candidate :
         {directory + "/../" + name + "/" + name, directory + "/" + name}) {
        if (isExecutable(candidate)) return candidate;
    }
    return "";
}

std::string findServerProgram(const std::string& givenPath) {
    return findSiblingProgram("vzcamd", givenPath);
}

int portFromLine(const std::string& line) {
    const size_t last = line.find_last_of("0123456789");
    if (last == std::string::npos) return 0;
    size_t first = last;
    while (first > 0 && std::isdigit(static_cast<unsigned char>(line[first - 1]))) --first;
    const std::string digits = line.substr(first, last - first + 1);
    // Five digits at most keeps atoi within int; 70000 gets past here and is refused by the range
    // test.
    if (digits.size() > 5) return 0;
    const int port = std::atoi(digits.c_str());
    return port > 0 && port <= 65535 ? port : 0;
}

ServerProcess::ServerProcess(const ServerLaunch& launch, std::chrono::milliseconds startLimit) {
    std::vector<std::string> words{launch.program};
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    // The pointers lead into words, so they are taken only once it is complete; adding a word
    // later could move the strings.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw ToolFailure(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    const int logFile =
        launch.logPath.empty()
            ? -1
            : open(launch.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> environment = childEnvironment(launch.environment);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) becomeServer(pipeEnds[1], logFile, argv.data(), envp.data());
    // Saved at once, since the close calls below may change errno.
    const int forkError = errno;
    // While the parent held this end open, read would never report the end of output after the
    // child exits.
    close(pipeEnds[1]);
    if (logFile >= 0) close(logFile);
    output_ = pipeEnds[0];
    if (pid_ < 0) {
        // A constructor that throws gets no destructor call, so the pipe is closed by hand here,
        // and by stop in the failure below.
        close(output_);
        output_ = -1;
        throw ToolFailure(std::string("cannot start ") + launch.program + ": " +
                          std::strerror(forkError));
    }

    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waitFor{output_, POLLIN, 0};
        // A timeout or an interrupting signal goes round again, where the remaining time is worked
        // out afresh.
        if (poll(&waitFor, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        const ssize_t got = read(output_, &c, 1);
        // The output ended before a newline: port_ stays 0, and any partial line is quoted in the
        // error.
        if (got <= 0) break;
        if (c == '\n') {
            port_ = portFromLine(firstLine_);
            break;
        }
        firstLine_ += c;
    }
    if (port_ == 0) {
        stop(std::chrono::milliseconds(2000));
        throw ToolFailure(
            launch.program + " printed no port" +
            (firstLine_.empty() ? std::string() : " (first line: " + firstLine_ + ")") +
            (launch.logPath.empty() ? "" : "; see " + launch.logPath));
    }
}

ServerProcess::~ServerProcess() {
    stop(std::chrono::milliseconds(2000));
}

int ServerProcess::stop(std::chrono::milliseconds limit) {
    // Also makes a second call harmless. Passing -1 to kill would signal every process this user
    // may signal, and 0 the whole process group.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    // WNOHANG returns 0 while the child still runs, so it is checked every 20 ms until it exits or
    // the limit passes.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int result = -1;
    if (done == pid_) {
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught or ignored, so a blocking wait will do; it also collects the
        // child so that no zombie remains. The result stays -1, as for a child ended by a signal.
        waitpid(pid_, &status, 0);
    }
    // Once collected, the process number may be reused, so it is forgotten before anything could
    // signal it again.
    pid_ = -1;
    if (output_ >= 0) close(output_);
    output_ = -1;
    return result;
}

}  // namespace vzcam_cli
