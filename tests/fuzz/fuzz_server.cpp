// Arbitrary client bytes on a connection to the camera server: no crash,
// bounded memory (libFuzzer's RSS limit), and the connection ends cleanly:
// once the client has sent its bytes and half-closed, the server answers
// what it owes and closes, within bounded time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "camera_access.h"
#include "logging.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEndLimit = std::chrono::seconds(5);

uint16_t serverPort;

// The server lives for the whole process and is never destroyed: its loop
// thread still runs while the process exits after the last input.
void startServer() {
    auto* loop = new asio::io_context;
    vzcamd::CameraConfig config;
    config.cameraName = "sim";
    auto* camera = new vzcamd::CameraAccess(*loop, config);
    vzcamd::ServerSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(200);  // half frames end soon
    auto* lock = new vzcamd::ControlLock;
    auto* server = new vzcamd::Server(*loop, *camera, *lock, settings);
    std::string error;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    if (!server->listen(endpoint, error)) {
        std::fprintf(stderr, "listen: %s\n", error.c_str());
        std::abort();
    }
    serverPort = server->boundEndpoint().port();
    camera->start();
    server->start();
    std::thread([loop] { loop->run(); }).detach();
}

// Tens of thousands of short connections a minute would use up the
// ephemeral ports in TIME_WAIT; the client's close resets the connection
// instead (after the server has closed its side), and a connect that finds
// no free port waits for one.
int connectToServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(serverPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        const int error = errno;
        close(fd);
        if (error != EADDRNOTAVAIL && error != EAGAIN && error != EINTR) break;
        usleep(2000);
    }
    std::perror("connect to the camera server");
    std::abort();
}

void closeWithReset(int fd) {
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

// Sends what the server takes; a server that closes early stops the sending.
void sendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < size && Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) return;
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads until the server ends the connection; false if it never does.
bool drainUntilClosed(int fd, Clock::time_point deadline) {
    static uint8_t sink[1 << 16];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n <= 0) return true;  // closed, or reset after an early close
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("VZCAM_PROFILE_DIR") == nullptr) {
        static char dir[] = "/tmp/vzcam-fuzz-server-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        setenv("VZCAM_PROFILE_DIR", dir, 1);
    }
    setenv("VZCAM_COM1", "sim", 1);
    setenv("VZCAM_VIDEO", "sim", 1);
    std::signal(SIGPIPE, SIG_IGN);
    vzcamd::setLogLevel(vzcamd::LogLevel::error);
    startServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = connectToServer();
    const auto deadline = Clock::now() + kEndLimit;
    // Replies are drained while sending, so a client of many captures does
    // not fill its own buffers.
    std::thread reader;
    bool closed = false;
    reader = std::thread([&] { closed = drainUntilClosed(fd, deadline); });
    sendAll(fd, data, size, deadline);
    shutdown(fd, SHUT_WR);
    reader.join();
    closeWithReset(fd);
    if (!closed) {
        std::fprintf(stderr, "the server kept a half-closed connection open\n");
        std::abort();
    }
    return 0;
}
