// A fuzz target's side of a loopback connection to a server in the same
// process: connect without running out of ports, send what the server
// takes, read until it closes, and close with a reset.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vzfuzz {

using Clock = std::chrono::steady_clock;

// Tens of thousands of short connections a minute would use up the
// ephemeral ports in TIME_WAIT; the client's close resets the connection
// instead (after the server has closed its side), and a connect that finds
// no free port waits for one.
inline int connectToServer(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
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

inline void closeWithReset(int fd) {
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

// Sends what the server takes; a server that closes early stops the sending.
inline void sendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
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
inline bool drainUntilClosed(int fd, Clock::time_point deadline) {
    static thread_local uint8_t sink[1 << 16];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n <= 0) return true;  // closed, or reset after an early close
    }
    return false;
}

// One client's whole connection: connect, send the bytes while draining the
// replies (so that a client of many requests does not fill its own
// buffers), half-close, and wait for the server's close. Aborts the fuzz run
// with `what` when the server keeps the half-closed connection open.
inline void exchangeUntilClosed(uint16_t port, const uint8_t* data, size_t size,
                                Clock::duration limit, const char* what) {
    const int fd = connectToServer(port);
    const auto deadline = Clock::now() + limit;
    bool closed = false;
    std::thread reader([&] { closed = drainUntilClosed(fd, deadline); });
    sendAll(fd, data, size, deadline);
    shutdown(fd, SHUT_WR);
    reader.join();
    closeWithReset(fd);
    if (!closed) {
        std::fprintf(stderr, "%s kept a half-closed connection open\n", what);
        std::abort();
    }
}

}  // namespace vzfuzz
