// The socket options every client connection gets: replies go out at once,
// and a peer that vanishes without a word (power cut, cable pulled) is found
// by keep-alive probes within a minute or so, so that its control lock and
// its place do not wait for the system's two-hour default.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>

namespace vzcamd {

struct KeepAliveSettings {
    std::chrono::seconds idle{30};      // quiet time before the first probe
    std::chrono::seconds interval{10};  // between unanswered probes
    int count = 3;                      // unanswered probes that end the connection
};

// Sets TCP_NODELAY and the keep-alive probing; false when the system
// refuses one of them (the connection is still usable).
bool configureClientSocket(asio::ip::tcp::socket& socket, const KeepAliveSettings& keepAlive);

}  // namespace vzcamd
