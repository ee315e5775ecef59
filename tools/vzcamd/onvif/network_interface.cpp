/*
 * Finds the network interface that holds a given IPv4 address and describes it. The system's
 * interface list is walked until the first match, whose address and netmask come from the list
 * entry and whose hardware address and MTU are read from sysfs. An unspecified address matches the
 * first interface that is up and not loopback. Any other IPv6 address matches nothing.
 */
#include "vzcamd/onvif/network_interface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <fstream>

namespace vzcamd::onvif {

namespace {

// A file that can't be opened leaves the value empty; describe then keeps its defaults, a zero
// hardware address and an MTU of 1500.
std::string sysValue(const std::string& interface, const char* name) {
    std::ifstream in("/sys/class/net/" + interface + "/" + name);
    std::string value;
    std::getline(in, value);
    return value;
}

int prefixOf(const sockaddr* mask) {
    if (mask == nullptr || mask->sa_family != AF_INET) return 0;
    const uint32_t bits = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    return std::popcount(bits);
}

NetworkInterfaceInfo describe(const ifaddrs* entry) {
    NetworkInterfaceInfo info;
    info.name = entry->ifa_name;
    info.hardwareAddress = sysValue(info.name, "address");
    if (info.hardwareAddress.empty()) info.hardwareAddress = "00:00:00:00:00:00";
    const std::string mtu = sysValue(info.name, "mtu");
    if (!mtu.empty()) info.mtu = std::atoi(mtu.c_str());
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    info.ipv4Address = text;
    info.prefixLength = prefixOf(entry->ifa_netmask);
    return info;
}

}  // namespace

std::optional<NetworkInterfaceInfo> interfaceHolding(const asio::ip::address& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<NetworkInterfaceInfo> found;
    const bool wildcard = address.is_unspecified();
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const asio::ip::address_v4 here(ntohl(v4->sin_addr.s_addr));
        // The unspecified address is held by no interface, so comparing it would never match.
        const bool matches = wildcard ? (entry->ifa_flags & IFF_LOOPBACK) == 0
                                      : address.is_v4() && here == address.to_v4();
        if (matches) found = describe(entry);
    }
    // The entries die with the list, which is why describe copies what it needs during the walk.
    freeifaddrs(list);
    return found;
}

}  // namespace vzcamd::onvif
