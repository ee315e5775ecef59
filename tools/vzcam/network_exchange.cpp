/*
 * Opens short-lived sockets, moves bytes through them and gives up at a deadline that the caller
 * fixes as a point in time. The sockets are non-blocking, so a call that cannot go on returns at
 * once and waitFor does the waiting. tcpConnects and httpPost both start with connectBefore;
 * httpPost then writes with sendAll and reads until completeReply says the answer is whole.
 * multicastExchange sends one datagram and gathers replies until waitFor reports that the time is
 * up. A Descriptor closes the socket on whichever path a function is left by.
 */
#include "vzcam/network_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vzcam_cli {
namespace {

// Never below 0: poll takes a negative timeout as wait for ever, while 0 makes it look once and
// return. The duration is cut to whole milliseconds, so 0.9 ms left gives 0.
int millisecondsLeft(ExchangeClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ExchangeClock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Owns one descriptor number; a negative one means none and is not closed. Copying is deleted
// because two owners would close the same number twice, the second time perhaps one that has been
// given out again since.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// True also when poll reports only an error or hang-up on the descriptor, so the caller's next
// call on it tells what happened. A signal restarts the wait with what is left of the time, not
// with the full time.
bool waitFor(int fd, short events, ExchangeClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A non-blocking stream connected to one of the host's addresses, or -1
// with why saying what failed last.
int connectBefore(const std::string& host, uint16_t port, ExchangeClock::time_point deadline,
                  std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failed =
            ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        why = ::gai_strerror(failed);
        return -1;
    }
    // Set ahead of the attempts, so why can hold text even after a success; it counts only when -1
    // is returned.
    why = "no address";
    int connected = -1;
    for (addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        int error = errno;
        if (error == EINPROGRESS) {
            // The stream turns writable when the handshake ends either way; SO_ERROR then gives
            // its result, 0 for a connection made, which is why error is overwritten before it is
            // tested below.
            if (waitFor(fd, POLLOUT, deadline)) {
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            } else {
                error = ETIMEDOUT;
            }
        }
        if (error == 0) {
            connected = fd;
        } else {
            why = error == ETIMEDOUT ? "no connection in time" : std::strerror(error);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return connected;
}

bool sendAll(int fd, const std::string& bytes, ExchangeClock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only a part: of 5000 bytes with 3000 taken, the next turn offers the last
        // 2000. MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The reply once its head and, when the head gives a length, its body are
// in; nothing while more is due.
std::optional<HttpReply> completeReply(const std::string& received, bool ended) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    const std::string head = lowerCase(received.substr(0, headEnd));
    HttpReply reply;
    // A status of 0 marks a head that is not HTTP/1.x, and httpPost turns it into nothing.
    // "http/1.1 200" is 12 characters long, with the number starting at offset 9.
    if (head.compare(0, 7, "http/1.") != 0 || head.size() < 12) return HttpReply{};
    reply.status = std::atoi(head.c_str() + 9);
    const size_t lengthAt = head.find("\r\ncontent-length:");
    std::string body = received.substr(headEnd + 4);
    if (lengthAt != std::string::npos) {
        // 17 is the length of the text searched for, line break and colon included. A body longer
        // than the length is cut to it; a shorter one is accepted only once the peer has closed,
        // so 60 bytes of a promised 100 then come back as 60.
        const size_t length = std::strtoul(head.c_str() + lengthAt + 17, nullptr, 10);
        if (body.size() < length && !ended) return std::nullopt;
        body.resize(std::min(body.size(), length));
    } else if (!ended) {
        return std::nullopt;
    }
    reply.body = std::move(body);
    return reply;
}

}  // namespace

std::optional<HostPort> parseHostPort(const std::string& text) {
    HostPort parsed;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        parsed.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return std::nullopt;
            portText = text.substr(close + 2);
            if (portText.empty()) return std::nullopt;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        parsed.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty()) return std::nullopt;
    } else {
        parsed.host = text;
    }
    if (parsed.host.empty()) return std::nullopt;
    if (!portText.empty()) {
        // At most five digits keep strtol far from overflow; 99999 still gets through here and
        // falls to the range check below.
        if (!std::all_of(portText.begin(), portText.end(), ::isdigit) || portText.size() > 5) {
            return std::nullopt;
        }
        const long port = std::strtol(portText.c_str(), nullptr, 10);
        if (port < 1 || port > 65535) return std::nullopt;
        parsed.port = static_cast<uint16_t>(port);
    }
    return parsed;
}

bool tcpConnects(const std::string& host, uint16_t port, ExchangeClock::time_point deadline,
                 std::string& why) {
    const Descriptor stream(connectBefore(host, port, deadline, why));
    return stream.get() >= 0;
}

std::optional<HttpReply> httpPost(const std::string& host, uint16_t port, const std::string& path,
                                  const std::string& contentType, const std::string& body,
                                  ExchangeClock::time_point deadline) {
    std::string why;
    const Descriptor stream(connectBefore(host, port, deadline, why));
    if (stream.get() < 0) return std::nullopt;
    // An IPv6 host arrives without brackets but needs them in the Host header, where a colon
    // otherwise starts the port.
    const bool v6 = host.find(':') != std::string::npos;
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + (v6 ? "[" : "") + host +
                                (v6 ? "]" : "") + ":" + std::to_string(port) +
                                "\r\nContent-Type: " + contentType +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    if (!sendAll(stream.get(), request, deadline)) return std::nullopt;
    std::string received;
    char buffer[4096];
    // A reply larger than this is no answer to so small a question.
    constexpr size_t replyLimit = 1 << 20;
    for (;;) {
        // Tested before each wait, so an answer that is already whole is returned without waiting
        // for the peer to close.
        if (auto reply = completeReply(received, false)) {
            if (reply->status == 0) return std::nullopt;
            return reply;
        }
        if (received.size() > replyLimit || !waitFor(stream.get(), POLLIN, deadline)) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(stream.get(), buffer, sizeof buffer, 0);
        if (n == 0) {
            auto reply = completeReply(received, true);
            if (!reply || reply->status == 0) return std::nullopt;
            return reply;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return std::nullopt;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
}

std::vector<Datagram> multicastExchange(const std::string& group, uint16_t port,
                                        const std::string& payload,
                                        ExchangeClock::time_point deadline, std::string& error) {
    std::vector<Datagram> replies;
    // Neither bound nor joined to the group: it gets a port of its own when the probe is sent, and
    // the replies come addressed to that port.
    const Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        error = std::string("no UDP socket: ") + std::strerror(errno);
        return replies;
    }
    // Devices on this host's own loopback or bridge answer too.
    const unsigned char loop = 1;
    ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    const unsigned char hops = 1;
    ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, group.c_str(), &to.sin_addr) != 1) {
        error = "not an IPv4 group: " + group;
        return replies;
    }
    if (::sendto(socket.get(), payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        error = "the probe cannot be sent to " + group + ": " + std::strerror(errno);
        return replies;
    }
    // Larger than the biggest IPv4 UDP payload, 65507 bytes, so no reply is cut. It is used again
    // for each datagram, hence the copy of the first n bytes.
    std::string buffer(65536, '\0');
    while (waitFor(socket.get(), POLLIN, deadline)) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        char address[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        replies.push_back({address, buffer.substr(0, static_cast<size_t>(n))});
    }
    return replies;
}

}  // namespace vzcam_cli
