/*
 * Runs one scripted peer on a loopback TCP socket and builds the byte messages that scripts send
 * or compare. The constructor listens before it starts the thread, so a client may connect as soon
 * as the object exists. The thread waits for one connection, hands it to the script as a Peer and
 * closes it when the script returns. Reads and the accept wait in poll first, which bounds them.
 * The listener is closed only after the thread has been joined, so the thread's copy of the
 * descriptor stays valid.
 */
#include "tests/remote/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vz::test {

namespace {

constexpr int READ_BOUND_MS = 10000;
constexpr int ACCEPT_BOUND_MS = 10000;

// End of stream and socket errors also count as readable, so the recv that follows has to tell
// them from data. A timeout and a failed poll both give false.
bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// The port in the address stays 0, so bind takes a free port of the kernel's choice and
// getsockname has to read it back.
int makeListener(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

void putLe16(Bytes& b, size_t offset, int16_t v) {
    b[offset] = static_cast<uint8_t>(v);
    b[offset + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

}  // namespace

Bytes Peer::read(size_t count) {
    Bytes out;
    out.reserve(count);
    // One deadline covers the whole count, so a client that sends a byte now and then cannot
    // stretch the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(READ_BOUND_MS);
    uint8_t buffer[4096];
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !waitReadable(fd_, static_cast<int>(left))) break;
        // Asks for no more than is still missing, so bytes of the next message stay in the socket.
        // acceptOpen needs this to read 41 and then 19 bytes that may arrive together.
        const size_t want = std::min(count - out.size(), sizeof buffer);
        const ssize_t n = ::recv(fd_, buffer, want, 0);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

bool Peer::readsEndOfStream() {
    if (!waitReadable(fd_, READ_BOUND_MS)) return false;
    // A byte that arrives instead of the end is consumed.
    uint8_t byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
}

bool Peer::staysSilent(int waitMs) {
    if (!waitReadable(fd_, waitMs)) return true;
    uint8_t byte;
    // The peek leaves any data in place for a later read.
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;  // closed, but sent nothing
}

void Peer::write(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL a send to a client that has gone would raise SIGPIPE and end the
        // test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The cuts are offsets into bytes, ascending and within its size: {60, 120} on 368 bytes sends 60,
// 60 and 248.
void Peer::writeSplit(const Bytes& bytes, const std::vector<size_t>& cuts, int pauseMs) {
    size_t from = 0;
    for (size_t cut : cuts) {
        write(Bytes(bytes.begin() + from, bytes.begin() + cut));
        from = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    write(Bytes(bytes.begin() + from, bytes.end()));
}

void Peer::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close do nothing; the server thread closes the peer even after a script that
    // did so itself.
    fd_ = -1;
}

ScriptedServer::ScriptedServer(Script script) {
    listener_ = makeListener(port_);
    thread_ = std::thread([fd = listener_, script = std::move(script)] {
        if (!waitReadable(fd, ACCEPT_BOUND_MS)) return;
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);  // fails once abandoned
        if (client < 0) return;
        Peer peer(client);
        script(peer);
        peer.close();
    });
}

ScriptedServer::~ScriptedServer() {
    join();
    if (listener_ >= 0) ::close(listener_);
}

void ScriptedServer::join() {
    if (thread_.joinable()) thread_.join();
}

void ScriptedServer::abandon() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the waiting accept
    // A script already running is not interrupted; join waits for it to return.
    join();
}

std::string ScriptedServer::name() const {
    return "127.0.0.1:" + std::to_string(port_);
}

uint16_t closedPort() {
    uint16_t port = 0;
    int fd = makeListener(port);
    ::close(fd);
    return port;
}

Bytes statusReply(const StatusFields& f) {
    // 12 header bytes, 60 bytes of status fields and 296 of presets make 368.
    Bytes b(368, 0);
    for (int i = 0; i < 5; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);  // not examined
    b[5] = f.replyType;
    for (int i = 6; i < 12; ++i) b[i] = static_cast<uint8_t>(0xB0 + i);
    const size_t s = 12;  // the status block starts here
    b[s + 0] = f.flags;
    putLe16(b, s + 2, f.pan);
    putLe16(b, s + 4, f.tilt);
    putLe16(b, s + 6, f.zoom);
    putLe16(b, s + 40, f.word40);
    // Offset 50 belongs to word50, so the options jump from 48 (index 3) to 52 (index 4).
    const size_t optionAt[8] = {42, 44, 46, 48, 52, 54, 56, 58};
    for (int i = 0; i < 8; ++i) putLe16(b, s + optionAt[i], f.options[i]);
    putLe16(b, s + 50, f.word50);
    std::memcpy(b.data() + s + 60, f.presets, sizeof f.presets);
    return b;
}

Bytes captureReply(uint32_t dataLength, const Bytes& data) {
    Bytes b(16 + data.size(), 0x5A);
    // Written low byte first and independent of data.size(), so a reply can announce another
    // length than it carries.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(dataLength >> (8 * i));
    if (!data.empty()) std::memcpy(b.data() + 16, data.data(), data.size());
    return b;
}

Bytes commandFrame(uint8_t code, int16_t p1, int16_t p2, int16_t p3) {
    Bytes b(19, 0);
    b[0] = 17;
    b[2] = 3;
    b[7] = 11;
    b[12] = code;
    putLe16(b, 13, p1);
    putLe16(b, 15, p2);
    putLe16(b, 17, p3);
    return b;
}

Bytes acceptOpen(Peer& peer, const StatusFields& status) {
    Bytes hello = peer.read(41);
    Bytes start = peer.read(19);
    // Only an exact start frame, code 1 with zero parameters, is answered; after any other the
    // client gets no status.
    if (start == commandFrame(1)) peer.write(statusReply(status));
    return hello;
}

}  // namespace vz::test
