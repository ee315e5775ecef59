// Addresses as every front end writes and compares them: the camera
// protocol, HTTP, ONVIF and RTSP log and announce their peers and listeners
// the same way.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <string>

namespace vzcamd {

// "ADDRESS:PORT", "[IPV6]:PORT".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// The client's address with an IPv4 client of an IPv6 listener written as
// IPv4, so that both forms of one peer count as one.
asio::ip::address plainAddress(const asio::ip::address& address);

}  // namespace vzcamd
