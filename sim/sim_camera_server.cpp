#include "sim/sim_camera_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace vz::sim {

namespace {

// Longer than any command with its value; longer lines are junk.
constexpr size_t MAX_LINE = 64;
// Poll period; the wake descriptor ends a wait early.
constexpr int POLL_MS = 1000;
constexpr int WRITE_TIMEOUT_MS = 2000;

enum class WaitResult { Ready, Idle, Woken, Failed };

// Waits until fd is ready for events, or wakeFd is readable.
WaitResult waitFor(int fd, short events, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int n = poll(fds, count, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return WaitResult::Failed;
        if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Woken;
        if (n == 0) return WaitResult::Idle;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return WaitResult::Failed;
        if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) return WaitResult::Failed;
        return WaitResult::Ready;
    }
}

// Sleeps ms, ending early when woken; false when woken.
bool sleepUnlessWoken(int ms, int wakeFd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        if (wakeFd < 0) {
            poll(nullptr, 0, static_cast<int>(left.count()));
            continue;
        }
        pollfd fd{wakeFd, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) > 0 && (fd.revents & POLLIN)) return false;
    }
}

bool writeAll(int fd, bool isSocket, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = isSocket
                              ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, WRITE_TIMEOUT_MS) <= 0) return false;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool isSocketFd(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

void serveSimCamera(int fd, SimCamera& camera, int wakeFd) {
    const bool isSocket = isSocketFd(fd);
    std::string line;
    bool overlong = false;
    char buffer[256];
    for (;;) {
        const WaitResult wait = waitFor(fd, POLLIN, wakeFd, POLL_MS);
        if (wait == WaitResult::Idle) continue;
        if (wait != WaitResult::Ready) return;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') continue;
            if (c != '\r') {
                if (line.size() < MAX_LINE) {
                    line += c;
                } else {
                    overlong = true;
                }
                continue;
            }
            const std::optional<int16_t> reply =
                overlong ? std::optional<int16_t>(-1) : camera.answer(line);
            line.clear();
            overlong = false;
            const SimFaults faults = camera.faults();
            if (faults.silent || !reply) continue;
            if (faults.slowMs > 0 && !sleepUnlessWoken(faults.slowMs, wakeFd)) return;
            if (!writeAll(fd, isSocket, std::to_string(*reply) + "\r")) return;
        }
    }
}

}  // namespace vz::sim
