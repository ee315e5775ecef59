// Where discovery listens: the IPv4 interfaces that the HTTP listening
// address stands for.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <vector>

namespace vzcamd::onvif {

// One address on each interface that joins the discovery group: the
// listening address itself (127.0.0.1 for a loopback listener, IPv4 or
// IPv6), or, for a wildcard listener, every IPv4 interface that is up and
// takes multicast, loopback included. Empty for an IPv6 address that has no
// IPv4 form: discovery here speaks IPv4.
std::vector<asio::ip::address_v4> discoveryInterfaces(const asio::ip::address& listening);

bool isWildcard(const asio::ip::address& address);

// The index of the interface that holds the address (a loopback address:
// the loopback interface), 0 when none does. Datagrams are matched to the
// joined interfaces by it: a multicast one on loopback may carry no address.
unsigned interfaceIndexOf(const asio::ip::address_v4& address);

}  // namespace vzcamd::onvif
