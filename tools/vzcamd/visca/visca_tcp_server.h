// Plain VISCA over TCP: the serial line's packets, each ended by FF, on a
// connection per controller. A connection's replies wait in a bounded
// queue: a controller that sends without reading them is closed once that
// is full, so it holds no more than the bound here. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/visca/visca_session.h"

namespace vzcamd::visca {

struct ViscaTcpLimits {
    size_t maxConnections = 32;
    size_t maxPerAddress = 8;
    size_t outputLimit = 16 * 1024;  // reply bytes waiting for one controller
};

class ViscaTcpServer {
  public:
    ViscaTcpServer(asio::io_context& loop, CameraControl& control, CameraAccess& camera,
                   const AccessPolicy& access, SharedState& shared, DescriptorShare& descriptors,
                   ViscaTcpLimits limits = {});
    ~ViscaTcpServer();

    bool bind(const asio::ip::tcp::endpoint& at, std::string& error);
    void start();
    void stop();
    asio::ip::tcp::endpoint boundEndpoint() const;
    size_t connections() const { return connections_.size(); }

    class Connection;

  private:
    void accept();
    void admit(asio::ip::tcp::socket socket);
    void closed(Connection* connection);

    asio::io_context& loop_;
    CameraControl& control_;
    CameraAccess& camera_;
    const AccessPolicy& access_;
    SharedState& shared_;
    DescriptorShare& descriptors_;
    ViscaTcpLimits limits_;
    asio::ip::tcp::acceptor acceptor_;
    std::map<Connection*, std::shared_ptr<Connection>> connections_;
    std::map<asio::ip::address, size_t> perAddress_;
    CameraAccess::Watcher watcher_;
};

}  // namespace vzcamd::visca
