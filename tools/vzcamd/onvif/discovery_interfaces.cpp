/*
 * Chooses the IPv4 addresses on which discovery joins its group, starting from the address the
 * HTTP listener uses. A wildcard listener takes them from the system's interface list, a specific
 * one gives at most one address. The index lookup then ties such an address to the interface
 * number that arriving datagrams carry.
 */
#include "vzcamd/onvif/discovery_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace vzcamd::onvif {

namespace {

std::vector<asio::ip::address_v4> multicastInterfaces() {
    std::vector<asio::ip::address_v4> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        // Loopback is let in even without the multicast flag, so a host with nothing else still
        // has an interface.
        if (!(flags & IFF_UP) || !(flags & (IFF_MULTICAST | IFF_LOOPBACK))) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
        if (std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

// Returns the first matching interface's index, or 0 when none matches or the list cannot be read;
// real indexes start at 1.
unsigned interfaceIndexOf(const asio::ip::address_v4& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    unsigned index = 0;
    for (const ifaddrs* entry = list; entry && index == 0; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // A loopback address also matches by flag, because the whole 127 block is local while the
        // interface usually lists one address of it.
        const bool holds = asio::ip::address_v4(ntohl(in->sin_addr.s_addr)) == address ||
                           (address.is_loopback() && (entry->ifa_flags & IFF_LOOPBACK));
        if (holds) index = ::if_nametoindex(entry->ifa_name);
    }
    ::freeifaddrs(list);
    return index;
}

// True for the unspecified address of either family.
bool isWildcard(const asio::ip::address& address) {
    return address.is_unspecified();
}

std::vector<asio::ip::address_v4> discoveryInterfaces(const asio::ip::address& listening) {
    if (isWildcard(listening)) return multicastInterfaces();
    if (listening.is_v4()) return {listening.to_v4()};
    const asio::ip::address_v6 v6 = listening.to_v6();
    // A mapped IPv6 address carries an IPv4 one, which is unwrapped for the join.
    if (v6.is_v4_mapped()) return {asio::ip::make_address_v4(asio::ip::v4_mapped, v6)};
    if (v6.is_loopback()) return {asio::ip::address_v4::loopback()};
    // Any other IPv6 address has no IPv4 counterpart here, and the empty list makes the caller run
    // without a group.
    return {};
}

}  // namespace vzcamd::onvif
