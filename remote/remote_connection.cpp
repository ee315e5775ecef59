// Open and close of a remote handle. Each open starts Windows Sockets for
// its own connection and every failure after that start cleans it up again,
// so the start-up count always matches the handles that are open.
#include "remote/remote_connection.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/vzcam.h"
#include "platform/error_detail.h"
#include "protocol/wire_format.h"
#include "remote/open_connections.h"
#include "remote/server_address.h"
#include "remote/server_lookup.h"
#include "remote/socket_binding.h"
#include "remote/transport.h"

namespace vz {

namespace {

constexpr uint16_t WINSOCK_VERSION_1_1 = 0x0101;
constexpr uint16_t LINGER_SECONDS = 5;
constexpr const char* SILENCE_LIMIT_VARIABLE = "VZCAM_REMOTE_TIMEOUT_MS";

// The silence limit a new connection gets: a positive whole number of
// milliseconds in the environment, else none (the calls wait as long as the
// server takes).
int32_t silenceLimitFromEnvironment() {
    const char* text = std::getenv(SILENCE_LIMIT_VARIABLE);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0 || value > INT32_MAX) return 0;
    return static_cast<int32_t>(value);
}

void buildHello(uint8_t* payload, const char* helloText) {
    std::memset(payload, 0, wire::HELLO_PAYLOAD);
    payload[wire::HEADER_CLASS_OFFSET] = wire::CLASS_HELLO;
    if (helloText != nullptr) {
        const size_t length = strnlen(helloText, wire::HELLO_TEXT_SIZE);
        std::memcpy(payload + wire::HELLO_TEXT_OFFSET, helloText, length);
    }
    payload[wire::HELLO_TEXT_OFFSET + wire::HELLO_TEXT_SIZE] = 0x0A;
    payload[wire::HELLO_TEXT_OFFSET + wire::HELLO_TEXT_SIZE + 1] = 0;
}

// The first test that holds decides.
int16_t sessionErrorFromFlags(uint8_t flags) {
    if (flags & wire::FLAG_WATCH_ONLY) return VZERR_REMOTEFLAG1;
    if (flags & wire::FLAG_CAMERA_UNUSABLE) return VZERR_REMOTEFLAG4;
    if (flags & wire::FLAG_NO_CAMERA_LINK) return VZERR_CAMERAOPEN;
    return 0;
}

// Closes the half-made connection and ends this open's use of Windows
// Sockets. A server that went silent fails the open as a failed connection.
int16_t abandonOpen(ws::SOCKET s, int16_t code) {
    if (wentSilent(static_cast<int16_t>(s))) code = VZERR_CONNECT;
    forgetConnection(static_cast<int16_t>(s));
    socketProcs.closesocket(s);
    socketProcs.WSACleanup();
    return code;
}

}  // namespace

int16_t remoteConnect(CameraSlot& slot, const char* cameraName) {
    ServerCandidates candidates;
    const ServerAddress server = parseServerName(cameraName);
    const int16_t found = lookUpServer(server, candidates);
    if (found != 0) {
        if (!platform::hasErrorDetail())
            platform::setErrorDetail(server.host + ": no address found");
        return found;
    }
    // Each address in turn, as the look-up orders them: a name with an IPv6
    // and an IPv4 address reaches a server that listens on either.
    int16_t result = VZERR_SOCKET;
    for (int16_t i = 0; i < candidates.count; ++i) {
        const ws::socket_address& target = candidates.addresses[i];
        const ws::SOCKET s = socketProcs.socket(target.address.in4.sin_family, ws::WS_SOCK_STREAM,
                                                ws::WS_IPPROTO_TCP);
        if (static_cast<int16_t>(s) < 0) continue;
        if (socketProcs.connect(s, &target.address.in4, target.length) != 0) {
            // A sockets module that gives no reason of its own still leaves
            // its error number.
            if (!platform::hasErrorDetail())
                platform::setErrorDetail("sockets error " +
                                         std::to_string(socketProcs.WSAGetLastError()));
            socketProcs.closesocket(s);
            result = VZERR_CONNECT;
            continue;
        }
        const ws::linger lingerOption{1, LINGER_SECONDS};
        socketProcs.setsockopt(s, ws::WS_SOL_SOCKET, ws::WS_SO_LINGER,
                               reinterpret_cast<const char*>(&lingerOption), sizeof lingerOption);
        uint32_t nonBlocking = 1;
        socketProcs.ioctlsocket(s, ws::WS_FIONBIO, &nonBlocking);
        slot.socket = static_cast<int16_t>(s);
        return 0;
    }
    return result;
}

int16_t remoteOpen(CameraSlot& slot, const char* cameraName, const char* helloText,
                   int16_t /*reserved*/) {
    slot = CameraSlot{};
    if (socketLibrary == 0 && bindSocketLibrary() == 0) return VZERR_NOSOCKETLIB;
    ws::WSADATA data;
    socketProcs.WSAStartup(WINSOCK_VERSION_1_1, &data);

    const int16_t connectResult = remoteConnect(slot, cameraName);
    if (connectResult != 0) {
        socketProcs.WSACleanup();
        return connectResult;
    }
    const int16_t s = slot.socket;
    const auto handle = static_cast<ws::SOCKET>(s);
    registerConnection(s, silenceLimitFromEnvironment());

    uint8_t hello[wire::HELLO_PAYLOAD];
    buildHello(hello, helloText);
    if (sendFrame(s, hello, wire::HELLO_PAYLOAD) == -1) return abandonOpen(handle, VZERR_SEND);
    if (sendCommand(s, RemoteCommand{wire::RCODE_START, 0, 0, 0}) == 0)
        return abandonOpen(handle, VZERR_SEND);
    RemoteStatus status;
    if (receiveStatus(s, status) == 0) return abandonOpen(handle, VZERR_RECEIVE);

    slot.sessionError = sessionErrorFromFlags(status.bytes[wire::STATUS_FLAGS_OFFSET]);
    return 0;
}

int16_t remoteClose(CameraSlot& slot) {
    // Calls waiting for their turn on the connection give up.
    forgetConnection(slot.socket);
    // After the sockets library has been released nothing of it may be
    // called; the connection went with it.
    if (socketLibrary == 0) return 0;
    socketProcs.closesocket(static_cast<ws::SOCKET>(slot.socket));
    socketProcs.WSACleanup();
    return 0;
}

}  // namespace vz
