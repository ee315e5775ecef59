// A UDP socket for the discovery tests: sends datagrams and receives them
// with bounded waits, optionally joined to the discovery group.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace onvif_test {

using namespace std::chrono_literals;

class UdpPeer {
  public:
    // Bound to address:port (port 0: a free one), SO_REUSEADDR set so that
    // it may share the discovery port with the server.
    explicit UdpPeer(const std::string& address = "127.0.0.1", uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool open() const { return fd_ >= 0; }
    uint16_t port() const;
    // Joins 239.255.255.250 on the interface with this address and sends
    // multicast through it.
    bool joinDiscoveryGroup(const std::string& interfaceAddress);
    bool sendTo(const std::string& address, uint16_t port, const std::string& datagram);
    // The next datagram within the limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = 10s);

  private:
    int fd_ = -1;
};

}  // namespace onvif_test
