/*
 * Wraps one IPv4 datagram socket, which the constructor opens and binds and the destructor closes.
 * A failed setup leaves the descriptor at -1, which open() reports, so callers check that before
 * using the rest. Later failures come back as false, 0 or an empty optional rather than as
 * exceptions.
 */
#include "tests/server/onvif/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace onvif_test {

namespace {

sockaddr_in addressOf(const std::string& address, uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    return in;
}

}  // namespace

UdpPeer::UdpPeer(const std::string& address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in local = addressOf(address, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        // Marks the peer as not open and keeps the destructor from closing the descriptor a second
        // time.
        fd_ = -1;
    }
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

uint16_t UdpPeer::port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // The kernel is asked because a peer bound to port 0 only learns its real port this way.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

bool UdpPeer::joinDiscoveryGroup(const std::string& interfaceAddress) {
    ip_mreq request{};
    ::inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
    ::inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface);
    // Membership governs what is received, IP_MULTICAST_IF where multicast is sent; both must
    // succeed.
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 &&
           ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &request.imr_interface,
                        sizeof request.imr_interface) == 0;
}

bool UdpPeer::sendTo(const std::string& address, uint16_t port, const std::string& datagram) {
    const sockaddr_in to = addressOf(address, port);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
}

std::optional<std::string> UdpPeer::receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // Zero is a timeout and a negative value an error; the caller sees both as no datagram.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    std::vector<char> buffer(65536);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty string, distinct from nullopt.
    return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace onvif_test
