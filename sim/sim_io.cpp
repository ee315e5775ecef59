/*
 * Gives the simulated heads waits, reads and writes built on poll(), so a server can be stopped
 * through its wake descriptor while it waits for input or delays a reply. Reads and delayed sends
 * report a wake-up in the same way as a broken link, and the serving loops end on either. Waiting
 * for room to write watches only the output descriptor and is bounded by its timeout.
 */
#include "sim/sim_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vz::sim {

WaitResult waitFor(int fd, short events, int wakeFd, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int n = poll(fds, count, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return WaitResult::Failed;
        // The wake descriptor is checked before fd, so a stop wins even when input is waiting.
        if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Woken;
        if (n == 0) return WaitResult::Idle;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return WaitResult::Failed;
        // After a hang-up, bytes still unread count as ready, so the peer's last commands are read
        // before the link ends.
        if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) return WaitResult::Failed;
        return WaitResult::Ready;
    }
}

bool sleepUnlessWoken(int ms, int wakeFd) {
    return sleepUnlessWokenMicroseconds(ms * 1000L, wakeFd);
}

bool sleepUnlessWokenMicroseconds(long us, int wakeFd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (;;) {
        // Adding 999 microseconds rounds up to whole milliseconds: 300 left becomes 1 ms. Rounding
        // down would give a timeout of 0 and a busy loop. The deadline check must come before
        // poll, where a negative timeout means no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now() + std::chrono::microseconds(999));
        if (std::chrono::steady_clock::now() >= deadline) return true;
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
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, but send works only
        // on sockets, so terminals get write.
        const ssize_t n = isSocket
                              ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full non-blocking descriptor is waited on, then the write resumes after the bytes
        // already taken.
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

ReadResult readAvailable(int fd, int wakeFd, int timeoutMs, std::string& out) {
    for (;;) {
        const WaitResult wait = waitFor(fd, POLLIN, wakeFd, timeoutMs);
        if (wait == WaitResult::Idle) return ReadResult::Idle;
        // Woken and failed waits both become End, as the caller stops in either case.
        if (wait != WaitResult::Ready) return ReadResult::End;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            return ReadResult::Data;
        }
        if (n == 0) return ReadResult::End;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return ReadResult::End;
    }
}

bool sendAfterLineTime(int fd, bool isSocket, const std::string& replies, size_t received,
                       const SimFaults& faults, int baud, int wakeFd, HeadTranscript* transcript) {
    // Having nothing to send counts as success, so the caller goes on serving.
    if (replies.empty() || faults.silent) return true;
    if (faults.slowMs > 0 && !sleepUnlessWoken(faults.slowMs, wakeFd)) return false;
    // Both directions share the line: a 7-byte frame with a 7-byte reply waits for 14 bytes, on
    // top of any slow= delay.
    const long wait = lineTime(received + replies.size(), baud).count();
    if (wait > 0 && !sleepUnlessWokenMicroseconds(wait, wakeFd)) return false;
    if (transcript != nullptr) transcript->note(false, replies);
    return writeAll(fd, isSocket, replies);
}

bool isSocketFd(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace vz::sim
