/*
 * Opens serial devices, TCP streams and UDP peers as non-blocking descriptors and moves bytes over
 * them against deadlines, with poll doing the waiting. On top of that, exchangeLine sends one
 * command of the line protocol and waits for its reply. Two flags in SerialLine carry over between
 * calls: broken stops further exchanges, and lateReplyOwed says that the rest of an earlier reply
 * may still arrive. To keep an old reply from answering a new command, an exchange first drops
 * what is owed and what has arrived, then writes, then reads.
 */
#include "devices/serial_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "devices/host_lookup.h"
#include "devices/vcc1_line_protocol.h"
#include "platform/error_detail.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

// A device that chatters without pause still lets the command go out.
constexpr int MAX_DISCARD_READS = 64;

// The result is never negative, since poll would take that as waiting without end; past the
// deadline it is 0 and poll only looks.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

speed_t termiosSpeed(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

bool configureRaw(int fd, int baud) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // Software flow control would swallow data bytes equal to its start and stop characters; of
    // these three flags cfmakeraw clears only IXON.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With O_NONBLOCK, VMIN 1 makes an empty read answer EAGAIN and keeps a
    // read of 0 for a hung-up line.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = termiosSpeed(baud);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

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
        // A hang-up can still leave earlier input to read, so it counts as failure only once
        // POLLIN is gone.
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

using Outcome = LinkIo;

LinkIo writeBytes(SerialLine& line, std::string_view bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would by default end the process. A call may take only part of the bytes,
        // and done marks where the next one goes on.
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

LinkIo readBytes(SerialLine& line, std::string& out, Clock::time_point deadline) {
    char buffer[256];
    for (;;) {
        pollfd p{line.fd, POLLIN, 0};
        // Even past the deadline one look with a wait of 0 is made, so bytes already there are
        // still delivered. Callers that loop therefore need a bound of their own.
        const int ready = poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Outcome::Broken;
        if (ready == 0) return Outcome::TimedOut;
        if (p.revents & (POLLERR | POLLNVAL)) return Outcome::Broken;
        if (!(p.revents & POLLIN)) return Outcome::Broken;  // hung up, nothing left to read
        const ssize_t got = read(line.fd, buffer, sizeof buffer);
        if (got == 0) return Outcome::Broken;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                // poll can report input that read then does not find; without this check such a
                // line could keep the loop going past the deadline.
                if (Clock::now() >= deadline) return Outcome::TimedOut;
                continue;
            }
            return Outcome::Broken;
        }
        out.append(buffer, static_cast<size_t>(got));
        return Outcome::Done;
    }
}

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// Whether bytes leave a line begun and not ended, given whether one was
// before them. Line feeds count for nothing, as the reply reader has them.
bool lineLeftOpen(bool open, std::string_view bytes) {
    for (const char c : bytes) {
        if (c == CR) {
            open = false;
        } else if (c != LF) {
            open = true;
        }
    }
    return open;
}

// Reads what arrives until a valid reply line is complete. A late reply's
// rest still owed is skipped first, up to its CR. What the deadline cuts
// off in mid-line is noted as owed in its turn.
Outcome awaitReply(SerialLine& line, Clock::time_point deadline, int16_t* value) {
    ReplyScanner scanner;
    std::string received;
    bool skipping = line.lateReplyOwed;
    bool open = false;
    for (;;) {
        received.clear();
        const LinkIo io = readBytes(line, received, deadline);
        if (io != Outcome::Done) {
            // Only a timeout leaves something owed: either the old line's CR never came, or a new
            // line was begun. After "12" without a CR open is true, after "12\r\n" it is false.
            line.lateReplyOwed = io == Outcome::TimedOut && (skipping || open);
            return io;
        }
        std::string_view fresh = received;
        if (skipping) {
            const size_t end = fresh.find(CR);
            if (end == std::string_view::npos) {
                fresh = {};
            } else {
                skipping = false;
                fresh.remove_prefix(end + 1);
            }
        }
        const ReplyScan scan =
            scanReply(scanner, reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size());
        if (scan.value) {
            line.lateReplyOwed = false;
            *value = *scan.value;
            return Outcome::Done;
        }
        open = lineLeftOpen(open, fresh);
        // readBytes hands over waiting bytes even when the time is up, so without this check a
        // device that sends other lines without pause would keep the loop running.
        if (Clock::now() >= deadline) {
            line.lateReplyOwed = skipping || open;
            return Outcome::TimedOut;
        }
    }
}

// Waits for the CR that ends a late reply, so that its rest goes before the
// next command does; bounded in time and bytes. What follows the CR in the
// same read answers nothing and goes with the input dropped before sending.
LinkIo dropLateReply(SerialLine& line) {
    // One deadline covers all the reads, and LATE_REPLY_LIMIT bounds a device that sends without
    // any CR. When either runs out lateReplyOwed stays set, and awaitReply goes on skipping.
    const Clock::time_point deadline = Clock::now() + REPLY_TIMEOUT;
    size_t dropped = 0;
    std::string received;
    while (dropped < LATE_REPLY_LIMIT) {
        received.clear();
        const LinkIo io = readBytes(line, received, deadline);
        if (io != Outcome::Done) return io;
        if (received.find(CR) != std::string::npos) {
            line.lateReplyOwed = false;
            return Outcome::Done;
        }
        dropped += received.size();
    }
    return Outcome::TimedOut;
}

}  // namespace

int openSerialDevice(const char* path, int baud) {
    // O_NONBLOCK keeps open from waiting for a carrier and is what the poll loops rely on;
    // O_NOCTTY keeps the device from becoming the process's controlling terminal. The caller owns
    // the descriptor returned.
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
    if (!configureRaw(fd, baud)) {
        platform::setErrorDetailFromErrno(path, errno);
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int openTcpStream(const std::string& host, uint16_t port) {
    const AddressList found = lookUpHost(host, port, SOCK_STREAM);
    int fd = -1;
    for (addrinfo* a = found.get(); a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            close(fd);
            fd = -1;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A non-blocking connect finishes later: the socket turns writable when the attempt is
        // over, whether it worked or not, and SO_ERROR tells which. Each address gets a full
        // REPLY_TIMEOUT, so a host with three silent addresses takes three.
        if (poll(&p, 1, static_cast<int>(REPLY_TIMEOUT.count())) != 1 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(fd);
            fd = -1;
            continue;
        }
        const int one = 1;
        // Lets a short command go out at once instead of being held back to join later bytes. A
        // failure costs only that delay, so the stream is kept.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int openUdpPeer(const std::string& host, uint16_t port) {
    const AddressList found = lookUpHost(host, port, SOCK_DGRAM);
    int fd = -1;
    for (addrinfo* a = found.get(); a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        // connect on a UDP socket sends nothing; it fixes the peer for send and read and keeps out
        // datagrams from others. A valid descriptor thus does not show that a device is there.
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    return fd;
}

std::optional<int16_t> exchangeLine(SerialLine& line, const std::string& command) {
    if (line.fd < 0 || line.broken) return std::nullopt;
    // Unfinished, the late line stays owed, and the reply awaited skips it:
    // input dropped unseen below may have held its end, which costs this
    // answer at worst, never a wrong one.
    if (line.lateReplyOwed && dropLateReply(line) == Outcome::Broken) {
        line.broken = true;
        return std::nullopt;
    }
    if (!discardInput(line)) {
        line.broken = true;
        return std::nullopt;
    }
    // Sending and answering each get their own REPLY_TIMEOUT, and a late reply may use up one
    // before them, so a call can last about three.
    const Outcome sent = writeBytes(line, command, Clock::now() + REPLY_TIMEOUT);
    if (sent == Outcome::Broken) line.broken = true;
    // A timeout gives no value but leaves the line usable; line.broken is what tells the caller
    // the two failures apart.
    if (sent != Outcome::Done) return std::nullopt;
    int16_t value = 0;
    const Outcome answered = awaitReply(line, Clock::now() + REPLY_TIMEOUT, &value);
    if (answered == Outcome::Broken) line.broken = true;
    if (answered != Outcome::Done) return std::nullopt;
    return value;
}

}  // namespace vz::devices
