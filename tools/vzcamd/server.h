// The listening socket and the set of live sessions: admits clients by
// address, hands out the rights of each, and ends stalled sessions.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "address_filter.h"
#include "camera_access.h"
#include "client_socket.h"
#include "control_lock.h"
#include "deadline_timer.h"
#include "session.h"

namespace vzcamd {

struct ServerSettings {
    AddressFilter watchFrom;    // who may connect at all; empty: everyone
    AddressFilter controlFrom;  // who may control; empty: everyone admitted
    std::chrono::milliseconds idleTimeout{30000};
    size_t outputLimit = 4 * 1024 * 1024;
    size_t maxConnections = 1024;
    // Connections from one address at once, so that one peer cannot take
    // every place.
    size_t maxPerAddress = 256;
    KeepAliveSettings keepAlive;
};

class Server {
  public:
    // The lock is shared with the other front ends; main owns it.
    Server(asio::io_context& loop, CameraAccess& camera, ControlLock& lock,
           ServerSettings settings);

    // Binds and listens; false with error filled when that fails.
    bool listen(const asio::ip::tcp::endpoint& endpoint, std::string& error);
    asio::ip::tcp::endpoint boundEndpoint() const;
    // Admits no more than cap connections, when that is below
    // --max-connections.
    void limitConnections(size_t cap);
    size_t connectionCap() const { return settings_.maxConnections; }
    void start();
    // Stops accepting and closes every session.
    void shutdown();

  private:
    void acceptNext();
    void admit(asio::ip::tcp::socket socket);
    // Closes the sessions past a deadline; the earliest deadline left.
    std::optional<Session::Clock::time_point> sweep(Session::Clock::time_point now);

    ServerSettings settings_;
    ControlLock& lock_;
    DeadlineTimer deadlines_;
    SessionContext context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptRetryTimer_;
    std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
    std::map<asio::ip::address, size_t> connectionsFrom_;
    bool stopping_ = false;
};

// "ADDRESS[:PORT]", "[IPV6]:PORT" or a bare IPv6 address; the port defaults
// to 5100. Returns false with error filled on a malformed text.
bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error);
// The same with another port when the text names none.
bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error, uint16_t defaultPort);

std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// The client's address with an IPv4 client of an IPv6 listener written as
// IPv4, so that both forms of one peer count as one.
asio::ip::address plainAddress(const asio::ip::address& address);

}  // namespace vzcamd
