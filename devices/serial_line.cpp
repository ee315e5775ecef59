#include "devices/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "devices/vcc1_line_protocol.h"
#include "platform/error_detail.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

// A device that chatters without pause still lets the command go out.
constexpr int MAX_DISCARD_READS = 64;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool configureRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With O_NONBLOCK, VMIN 1 makes an empty read answer EAGAIN and keeps a
    // read of 0 for a hung-up line.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B9600) != 0 || cfsetospeed(&tio, B9600) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Reads what is there now without waiting; false when the line broke.
bool discardInput(SerialLine& line) {
    if (!line.isSocket) tcflush(line.fd, TCIFLUSH);
    char buffer[256];
    for (int i = 0; i < MAX_DISCARD_READS; ++i) {
        pollfd p{line.fd, POLLIN, 0};
        const int n = poll(&p, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (p.revents & (POLLERR | POLLNVAL)) return false;
        if (!(p.revents & POLLIN)) return !(p.revents & POLLHUP);
        const ssize_t got = read(line.fd, buffer, sizeof buffer);
        if (got > 0) continue;
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;
    }
    return true;
}

enum class Outcome { Done, TimedOut, Broken };

Outcome writeLine(SerialLine& line, const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            line.isSocket ? send(line.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                          : write(line.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{line.fd, POLLOUT, 0};
            const int ready = poll(&p, 1, millisecondsLeft(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Outcome::Broken;
            if (ready == 0) return Outcome::TimedOut;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Outcome::Broken;
            continue;
        }
        return Outcome::Broken;
    }
    return Outcome::Done;
}

Outcome awaitReply(SerialLine& line, Clock::time_point deadline, int16_t* value) {
    ReplyScanner scanner;
    uint8_t buffer[256];
    for (;;) {
        pollfd p{line.fd, POLLIN, 0};
        const int ready = poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Outcome::Broken;
        if (ready == 0) return Outcome::TimedOut;
        if (p.revents & (POLLERR | POLLNVAL)) return Outcome::Broken;
        if (!(p.revents & POLLIN)) return Outcome::Broken;  // hung up, nothing left to read
        const ssize_t got = read(line.fd, buffer, sizeof buffer);
        if (got == 0) return Outcome::Broken;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Outcome::Broken;
        }
        const ReplyScan scan = scanReply(scanner, buffer, static_cast<size_t>(got));
        if (scan.value) {
            *value = *scan.value;
            return Outcome::Done;
        }
        if (Clock::now() >= deadline) return Outcome::TimedOut;
    }
}

}  // namespace

int openSerialDevice(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        platform::setErrorDetailFromErrno(path, errno);
        return -1;
    }
    if (!isatty(fd)) {
        platform::setErrorDetail(std::string(path) + ": not a serial device");
        close(fd);
        return -1;
    }
    if (!configureRaw(fd)) {
        platform::setErrorDetailFromErrno(path, errno);
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

std::optional<int16_t> exchangeLine(SerialLine& line, const std::string& command) {
    if (line.fd < 0 || line.broken) return std::nullopt;
    if (!discardInput(line)) {
        line.broken = true;
        return std::nullopt;
    }
    const Outcome sent = writeLine(line, command, Clock::now() + REPLY_TIMEOUT);
    if (sent == Outcome::Broken) line.broken = true;
    if (sent != Outcome::Done) return std::nullopt;
    int16_t value = 0;
    const Outcome answered = awaitReply(line, Clock::now() + REPLY_TIMEOUT, &value);
    if (answered == Outcome::Broken) line.broken = true;
    if (answered != Outcome::Done) return std::nullopt;
    return value;
}

}  // namespace vz::devices
