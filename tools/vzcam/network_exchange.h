// Short, bounded exchanges with hosts that are not camera servers: one HTTP
// request on its own connection, and a UDP datagram sent to a multicast
// group with every reply gathered until a deadline. Nothing here waits past
// the deadline it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vzcam_cli {

using ExchangeClock = std::chrono::steady_clock;

struct HostPort {
    std::string host;
    std::optional<uint16_t> port;
};

// "HOST", "HOST:PORT", "[V6]:PORT" or a bare IPv6 address; nothing when
// the port is not a number 1..65535.
std::optional<HostPort> parseHostPort(const std::string& text);

// Whether a TCP connection to host:port is made before deadline; why not,
// when it is not.
bool tcpConnects(const std::string& host, uint16_t port, ExchangeClock::time_point deadline,
                 std::string& why);

struct HttpReply {
    int status = 0;
    std::string body;
};

// POSTs body to http://host:port/path and reads the whole reply, all before
// deadline; nothing when the host cannot be reached, does not answer in
// time or answers something that is not HTTP.
std::optional<HttpReply> httpPost(const std::string& host, uint16_t port, const std::string& path,
                                  const std::string& contentType, const std::string& body,
                                  ExchangeClock::time_point deadline);

struct Datagram {
    std::string from;  // the sender's address
    std::string bytes;
};

// Sends payload to group:port (IPv4) and returns every datagram that comes
// back to the sending socket before deadline. error names why nothing could
// be sent.
std::vector<Datagram> multicastExchange(const std::string& group, uint16_t port,
                                        const std::string& payload,
                                        ExchangeClock::time_point deadline, std::string& error);

}  // namespace vzcam_cli
