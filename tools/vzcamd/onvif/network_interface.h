// The network interface a listening address stands for, as the device
// service describes it: the interface holding the address (for a wildcard
// listener, the one holding the address the client reached).
#pragma once

#include <asio/ip/address.hpp>
#include <optional>
#include <string>

namespace vzcamd::onvif {

struct NetworkInterfaceInfo {
    std::string name;             // "eth0", "lo"
    std::string hardwareAddress;  // "00:11:22:33:44:55"; "00:00:00:00:00:00" for loopback
    int mtu = 1500;
    std::string ipv4Address;  // empty when the interface has none
    int prefixLength = 0;
};

std::optional<NetworkInterfaceInfo> interfaceHolding(const asio::ip::address& address);

}  // namespace vzcamd::onvif
