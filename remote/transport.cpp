#include "remote/transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/error_detail.h"
#include "platform/message_loop.h"
#include "remote/open_connections.h"
#include "remote/socket_binding.h"

namespace vz {

namespace {

// How long one wait loop has gone without the server's side moving,
// measured against the connection's silence limit (none: never runs out).
class SilenceClock {
  public:
    explicit SilenceClock(int16_t socket)
        : socket_(socket), limit_(std::chrono::milliseconds(silenceLimitOf(socket))) {
        restart();
    }

    // Bytes moved: the silence starts again.
    void restart() { start_ = std::chrono::steady_clock::now(); }

    // True once the silence has lasted the limit; the connection is then
    // marked as gone silent, for the call to close it. The call's code is
    // that of a failed connection, so the detail is what tells a caller
    // that the server was there but went quiet.
    bool runOut() {
        if (limit_.count() <= 0 || std::chrono::steady_clock::now() - start_ < limit_) return false;
        markSilent(socket_);
        platform::setErrorDetail("timed out: nothing moved to or from the server for " +
                                 std::to_string(limit_.count()) + " ms");
        return true;
    }

    // How long a wait may sleep before the limit runs out (rounded up, so
    // that it wakes after the limit rather than just before); NO_BOUND
    // without a limit.
    std::chrono::milliseconds left() const {
        if (limit_.count() <= 0) return platform::NO_BOUND;
        const auto rest = limit_ - (std::chrono::steady_clock::now() - start_);
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(rest),
                        std::chrono::milliseconds::zero());
    }

  private:
    int16_t socket_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point start_;
};

// Sleeps in the message loop until the socket is ready in that direction.
// Returns false, without sleeping, once the silence has run out.
bool waitOnSocket(int16_t socket, platform::WaitFor what, SilenceClock& silence) {
    if (silence.runOut()) return false;
    const int32_t descriptor = socketProcs.descriptorOf != nullptr
                                   ? socketProcs.descriptorOf(static_cast<ws::SOCKET>(socket))
                                   : -1;
    platform::SocketWaitHint hint(descriptor, what, silence.left());
    platform::MSG message;
    platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE);
    return true;
}

bool wouldBlock() {
    return socketProcs.WSAGetLastError() == ws::WSAEWOULDBLOCK;
}

}  // namespace

void putRequestHeader(uint8_t* payload, uint8_t msgType) {
    std::memset(payload, 0, wire::REQUEST_HEADER_SIZE);
    payload[wire::HEADER_CLASS_OFFSET] = wire::CLASS_REQUEST;
    payload[wire::HEADER_TYPE_OFFSET] = msgType;
}

int16_t sendFrame(int16_t socket, const uint8_t* payload, int16_t length) {
    if (length < 0 || length > wire::MAX_PAYLOAD) return -1;
    uint8_t frame[wire::FRAME_BUFFER_SIZE];
    wire::putU16(frame, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(frame + 2, payload, static_cast<size_t>(length));
    const int16_t total = static_cast<int16_t>(length + 2);
    int16_t sent = 0;
    SilenceClock silence(socket);
    // A send that takes part of the frame is followed by the rest, so the
    // server always sees whole frames in order.
    while (sent < total) {
        const int16_t n = socketProcs.send(static_cast<ws::SOCKET>(socket),
                                           reinterpret_cast<const char*>(frame + sent),
                                           static_cast<int16_t>(total - sent), 0);
        if (n > 0) {
            sent = static_cast<int16_t>(sent + n);
            silence.restart();
        } else if (n != ws::SOCKET_ERROR || !wouldBlock() ||
                   !waitOnSocket(socket, platform::WaitFor::writable, silence)) {
            return -1;
        }
    }
    return total;
}

int16_t receiveBytes(int16_t socket, uint8_t* destination, int16_t maximum) {
    SilenceClock silence(socket);
    for (;;) {
        const int16_t n = socketProcs.recv(static_cast<ws::SOCKET>(socket),
                                           reinterpret_cast<char*>(destination), maximum, 0);
        if (n != ws::SOCKET_ERROR || !wouldBlock()) return n < 0 ? -1 : n;
        if (!waitOnSocket(socket, platform::WaitFor::readable, silence)) return -1;
    }
}

int16_t receiveBlock(int16_t socket, uint8_t* destination, int16_t count) {
    int16_t received = 0;
    while (received < count) {
        const int16_t n =
            receiveBytes(socket, destination + received, static_cast<int16_t>(count - received));
        if (n <= 0) return 0;
        received = static_cast<int16_t>(received + n);
    }
    return 1;
}

int16_t sendCommand(int16_t socket, const RemoteCommand& command) {
    uint8_t payload[wire::COMMAND_PAYLOAD];
    putRequestHeader(payload, wire::MSG_COMMAND);
    payload[wire::COMMAND_CODE_OFFSET] = command.code;
    wire::putI16(payload + wire::COMMAND_PARAM1_OFFSET, command.param1);
    wire::putI16(payload + wire::COMMAND_PARAM2_OFFSET, command.param2);
    wire::putI16(payload + wire::COMMAND_PARAM3_OFFSET, command.param3);
    return sendFrame(socket, payload, wire::COMMAND_PAYLOAD) == -1 ? 0 : 1;
}

int16_t receiveStatus(int16_t socket, RemoteStatus& status) {
    uint8_t reply[wire::STATUS_REPLY_SIZE];
    if (receiveBlock(socket, reply, wire::STATUS_REPLY_SIZE) == 0) return 0;
    if (reply[wire::STATUS_REPLY_TYPE_OFFSET] != wire::MSG_STATUS) return 0;
    std::memcpy(status.bytes, reply + wire::STATUS_REPLY_STATUS_OFFSET, wire::REMOTE_STATUS_SIZE);
    rememberStatusFlags(socket, status.bytes[wire::STATUS_FLAGS_OFFSET]);
    return 1;
}

}  // namespace vz
