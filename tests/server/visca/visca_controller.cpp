/*
 * Builds VISCA packets and carries them to a server on the loopback address, then gathers replies
 * until one ends the message or the time is up. The packet builders return plain bytes; the UDP
 * side puts a header before them, and the TCP side sends them as they are and cuts the incoming
 * stream at FF. Both exchanges turn their limit into one deadline, so many small replies cannot
 * stretch it. The scaling functions at the end give the position a test then expects of the head.
 */
#include "tests/server/visca/visca_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace visca_test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll would take that as waiting without end. At 0 poll still reports what
// has already arrived.
int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

// Four bytes, high nibble first, negatives as 16-bit two's complement: 1000 (03E8) gives 00 03 0E
// 08, and -500 (FE0C) gives 0F 0E 00 0C. No such byte can be mistaken for the closing FF.
void putNibbles(Bytes& out, int value) {
    const auto v = static_cast<uint16_t>(value);
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back((v >> shift) & 0x0F);
}

// Maps linearly onto 0..toHi without clamping, rounding only at the end: pan 1000 gives 3448 *
// 1300 / 4896 = 915.5, so 916.
int scaled(int value, int fromLo, int fromHi, int toHi) {
    return static_cast<int>(
        std::lround(static_cast<double>(value - fromLo) * toHi / (fromHi - fromLo)));
}

}  // namespace

std::string hex(const Bytes& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", b);
        out += text;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// The high nibble of the second byte decides: 90 41 FF is an ACK and goes on, 90 51 FF ends. A
// reply under three bytes ends too, which keeps the index in range. The address-set answer is
// known by its first byte, 88.
bool endsMessage(const Bytes& reply) {
    if (reply.size() < 3) return true;
    const uint8_t kind = reply[1] & 0xF0;
    return kind == 0x50 || kind == 0x60 || reply[0] == 0x88;
}

// Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address and datagrams
// from elsewhere are not received.
UdpController::UdpController(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in at = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UdpController::~UdpController() {
    if (fd_ >= 0) ::close(fd_);
}

// A given length changes only the header, and the whole payload still goes out; the tests use this
// to claim 9 bytes while sending 5.
void UdpController::send(uint16_t type, uint32_t sequence, const Bytes& payload,
                         std::optional<uint16_t> length) {
    const uint16_t n = length.value_or(static_cast<uint16_t>(payload.size()));
    Bytes datagram{static_cast<uint8_t>(type >> 8),      static_cast<uint8_t>(type),
                   static_cast<uint8_t>(n >> 8),         static_cast<uint8_t>(n),
                   static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                   static_cast<uint8_t>(sequence >> 8),  static_cast<uint8_t>(sequence)};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    sendRaw(datagram);
}

void UdpController::sendRaw(const Bytes& datagram) {
    (void)::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
}

// Empty on a timeout, on an error and on a datagram shorter than the header alike. The header's
// length field is not looked at: the payload is whatever follows the first 8 bytes.
std::optional<Datagram> UdpController::receive(std::chrono::milliseconds limit) {
    if (!readable(fd_, static_cast<int>(limit.count()))) return std::nullopt;
    uint8_t buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 8) return std::nullopt;
    Datagram d;
    d.type = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
    // Widened before the shift, as a first byte of 80 or more would not fit a signed int.
    d.sequence = (uint32_t{buffer[4]} << 24) | (uint32_t{buffer[5]} << 16) |
                 (uint32_t{buffer[6]} << 8) | buffer[7];
    d.payload.assign(buffer + 8, buffer + n);
    return d;
}

// Replies with other numbers are kept in the result but do not end the wait, whereas a control
// reply ends it whatever its number.
std::vector<Datagram> UdpController::exchange(uint16_t type, uint32_t sequence,
                                              const Bytes& payload,
                                              std::chrono::milliseconds limit) {
    send(type, sequence, payload);
    std::vector<Datagram> replies;
    const auto end = Clock::now() + limit;
    while (auto d = receive(std::chrono::milliseconds(remainingMs(end)))) {
        replies.push_back(*d);
        if (d->type == CONTROL_REPLY) break;
        if (d->sequence == sequence && endsMessage(d->payload)) break;
    }
    return replies;
}

std::vector<Datagram> UdpController::exchangeResending(uint16_t type, uint32_t sequence,
                                                       const Bytes& payload,
                                                       std::chrono::milliseconds limit) {
    std::vector<Datagram> replies;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        send(type, sequence, payload);
        // Counted from the sending, so late replies to other numbers do not put off the next one.
        const auto wait = Clock::now() + 200ms;
        bool answered = false;
        while (auto d = receive(std::chrono::milliseconds(remainingMs(wait)))) {
            if (d->sequence != sequence) continue;  // a flood's late replies
            replies.push_back(*d);
            answered = true;
            if (d->type == CONTROL_REPLY || endsMessage(d->payload)) return replies;
        }
        if (answered) {
            // An ACK came: the completion follows without sending again.
            while (auto d = receive(std::chrono::milliseconds(remainingMs(end)))) {
                if (d->sequence != sequence) continue;
                replies.push_back(*d);
                if (d->type == CONTROL_REPLY || endsMessage(d->payload)) return replies;
            }
        }
    }
    return replies;
}

// The time is the gap allowed between datagrams, starting anew after each, not a total.
std::vector<Datagram> UdpController::drain(std::chrono::milliseconds quiet) {
    std::vector<Datagram> replies;
    while (auto d = receive(quiet)) replies.push_back(*d);
    return replies;
}

TcpController::TcpController(uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because the handshake settles the TCP window scale from it.
    if (receiveBuffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const sockaddr_in at = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpController::~TcpController() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpController::sendBytes(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer an error here
        // instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Bytes after the first FF stay in pending_ for the next call: if 90 41 FF 90 51 FF arrive
// together, the second call returns its packet without touching the socket.
std::optional<Bytes> TcpController::receivePacket(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        for (size_t i = 0; i < pending_.size(); ++i) {
            if (pending_[i] == 0xFF) {
                Bytes packet(pending_.begin(), pending_.begin() + static_cast<long>(i) + 1);
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i) + 1);
                return packet;
            }
        }
        if (!readable(fd_, remainingMs(end))) return std::nullopt;
        uint8_t buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        pending_.insert(pending_.end(), buffer, buffer + n);
    }
}

// Replies left unread from earlier packets come first and count as this packet's.
std::vector<Bytes> TcpController::exchange(const Bytes& packet, std::chrono::milliseconds limit) {
    std::vector<Bytes> replies;
    if (!sendBytes(packet)) return replies;
    const auto end = Clock::now() + limit;
    while (auto reply = receivePacket(std::chrono::milliseconds(remainingMs(end)))) {
        replies.push_back(*reply);
        if (endsMessage(*reply)) break;
    }
    return replies;
}

// absolutePosition(1000, 300) gives 81 01 06 02 18 14, then 00 03 0E 08, 00 01 02 0C and FF.
Bytes absolutePosition(int pan, int tilt, uint8_t panSpeed, uint8_t tiltSpeed) {
    Bytes p{0x81, 0x01, 0x06, 0x02, panSpeed, tiltSpeed};
    putNibbles(p, pan);
    putNibbles(p, tilt);
    p.push_back(0xFF);
    return p;
}

Bytes relativePosition(int pan, int tilt, uint8_t panSpeed, uint8_t tiltSpeed) {
    Bytes p = absolutePosition(pan, tilt, panSpeed, tiltSpeed);
    p[3] = 0x03;
    return p;
}

// The speeds come first in the packet but last among the parameters.
Bytes panTiltDrive(uint8_t pan, uint8_t tilt, uint8_t panSpeed, uint8_t tiltSpeed) {
    return {0x81, 0x01, 0x06, 0x01, panSpeed, tiltSpeed, pan, tilt, 0xFF};
}

Bytes directZoom(int zoom) {
    Bytes p{0x81, 0x01, 0x04, 0x47};
    putNibbles(p, zoom);
    p.push_back(0xFF);
    return p;
}

int devicePan(int visca) {
    return scaled(visca, -2448, 2448, 1300);
}
// The range is not symmetric, so VISCA's 0 lands on 144.5, rounded to 145.
int deviceTilt(int visca) {
    return scaled(visca, -432, 1296, 578);
}
int deviceZoom(int visca) {
    return scaled(visca, 0, 0x4000, 128);
}

}  // namespace visca_test
