// How many HTTP connections the server holds, from whom: in all, from one
// address and from one network (an IPv4 /24, an IPv6 /64). A client that
// opens connections from many addresses of its own network, as one host
// behind a router or a block of addresses does, still gets only that
// network's share, so the places that remain serve everybody else.
#pragma once

#include <asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <string>

namespace vzcamd::http {

struct ConnectionCaps {
    size_t total = 1024;
    size_t perAddress = 32;
    size_t perNetwork = 128;
};

class ConnectionShares {
  public:
    enum class Verdict { admitted, serverFull, addressFull, networkFull };

    explicit ConnectionShares(ConnectionCaps caps) : caps_(caps) {}

    // Counts the connection when it fits every cap; otherwise names the
    // narrowest it does not fit.
    Verdict admit(const asio::ip::address& peer);
    // Gives back one admitted connection's place.
    void release(const asio::ip::address& peer);

    size_t held() const { return held_; }
    size_t heldFrom(const asio::ip::address& peer) const;
    size_t heldFromNetworkOf(const asio::ip::address& peer) const;

  private:
    ConnectionCaps caps_;
    size_t held_ = 0;
    std::map<asio::ip::address, size_t> byAddress_;
    std::map<asio::ip::address, size_t> byNetwork_;
};

// The network an address counts under: its /24 (IPv4) or /64 (IPv6), IPv4
// clients of an IPv6 listener as IPv4.
asio::ip::address networkOf(const asio::ip::address& peer);

const char* verdictText(ConnectionShares::Verdict verdict);

}  // namespace vzcamd::http
