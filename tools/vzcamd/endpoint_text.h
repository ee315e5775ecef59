// Addresses as every front end writes and compares them: the camera
// protocol, HTTP, ONVIF and RTSP log and announce their peers and listeners
// the same way.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace vzcamd {

// "ADDRESS:PORT", "[IPV6]:PORT".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// The client's address with an IPv4 client of an IPv6 listener written as
// IPv4, so that both forms of one peer count as one.
asio::ip::address plainAddress(const asio::ip::address& address);

// "ADDRESS[:PORT]", "[IPV6]:PORT" or a bare IPv6 address; the port defaults
// to 5100. Returns false with error filled on a malformed text.
bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error);
// The same with another port when the text names none.
bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error, uint16_t defaultPort);

}  // namespace vzcamd
