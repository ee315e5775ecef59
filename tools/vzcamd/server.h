// The listening socket and the set of live connections: admits clients by
// address, hands out the rights of each, and ends stalled connections.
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

#include "vzcamd/address_filter.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/client_socket.h"
#include "vzcamd/deadline_timer.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/endpoint_text.h"
#include "vzcamd/protocol_connection.h"
#include "vzcamd/server_options.h"

namespace vzcamd {

class Server {
  public:
    // The camera, the lock and the rights are shared with the other front
    // ends through control; main owns it. The address lists are the
    // control's access policy's, not those of settings.
    Server(asio::io_context& loop, CameraControl& control, ServerSettings settings);

    // Binds and listens; false with error filled when that fails.
    bool listen(const asio::ip::tcp::endpoint& endpoint, std::string& error);
    asio::ip::tcp::endpoint boundEndpoint() const;
    // Admits no more than cap connections, when that is below
    // --max-connections.
    void limitConnections(size_t cap);
    size_t connectionCap() const { return settings_.maxConnections; }
    // Each connection also takes a descriptor of the share; none left, it is
    // refused. Set before start.
    void shareDescriptors(DescriptorShare& share) { descriptors_ = &share; }
    void start();
    // Stops accepting and closes every connection.
    void shutdown();

  private:
    void acceptNext();
    // After an accept that ran out of descriptors: accepting waits a while.
    void pauseAccepting(const asio::error_code& ec);
    void admit(asio::ip::tcp::socket socket);
    // Closes the connections past a deadline; the earliest deadline left.
    std::optional<ProtocolConnection::Clock::time_point> sweep(
        ProtocolConnection::Clock::time_point now);

    ServerSettings settings_;
    ProtocolCamera camera_;
    DeadlineTimer deadlines_;
    ProtocolConnectionContext context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptRetryTimer_;
    AcceptBackoff acceptBackoff_;
    DescriptorShare* descriptors_ = nullptr;
    // Held while any connection is open.
    CameraAccess::Watcher watcher_;
    std::unordered_map<ProtocolConnection*, std::shared_ptr<ProtocolConnection>> connections_;
    std::map<asio::ip::address, size_t> connectionsFrom_;
    bool stopping_ = false;
};

struct FrontEndContext;
class FrontEnd;

// The camera protocol's front end, "camera-protocol" in the front-end table.
std::unique_ptr<FrontEnd> makeCameraProtocolFrontEnd(FrontEndContext& context);

}  // namespace vzcamd
