// VISCA over IP: every datagram an 8-byte header (payload type, payload
// length, sequence number, big-endian) and one VISCA message. Each peer
// (address and port) is a controller of its own with its own sequence
// numbers; a command whose number is not past the last one taken from that
// peer (a datagram sent again, or overtaken by a later one) is answered
// "sequence number abnormality" and not carried out again, as the public
// description of VISCA over IP has it. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/visca/visca_session.h"

namespace vzcamd::visca {

struct ViscaIpCounters {
    uint64_t received = 0;
    uint64_t malformed = 0;  // answered "message abnormality", or too short to answer
    uint64_t outOfSequence = 0;
    uint64_t refused = 0;  // outside --watch-from, or no room for a new peer
};

class ViscaIpServer {
  public:
    // Peers remembered at once; one quiet for PEER_IDLE is forgotten.
    static constexpr size_t PEERS_MAX = 64;
    static constexpr std::chrono::seconds PEER_IDLE{60};

    ViscaIpServer(asio::io_context& loop, CameraControl& control, CameraAccess& camera,
                  const AccessPolicy& access, SharedState& shared);
    ~ViscaIpServer();

    bool bind(const asio::ip::udp::endpoint& at, std::string& error);
    void start();
    void stop();
    asio::ip::udp::endpoint boundEndpoint() const;
    const ViscaIpCounters& counters() const { return counters_; }

  private:
    struct Peer {
        std::shared_ptr<ViscaSession> session;
        std::optional<uint32_t> lastSequence;  // none: any number is taken next
        std::chrono::steady_clock::time_point seen;
    };

    void awaitDatagrams();
    void readDatagrams();
    void handle(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from);
    Peer* peerFor(const asio::ip::udp::endpoint& from);
    void sendTo(const asio::ip::udp::endpoint& to, uint16_t type, uint32_t sequence,
                const std::vector<uint8_t>& payload);
    void keepWatching();

    asio::io_context& loop_;
    CameraControl& control_;
    CameraAccess& camera_;
    const AccessPolicy& access_;
    SharedState& shared_;
    asio::ip::udp::socket socket_;
    asio::steady_timer watchTimer_;
    CameraAccess::Watcher watcher_;
    std::map<asio::ip::udp::endpoint, Peer> peers_;
    ViscaIpCounters counters_;
    std::vector<uint8_t> buffer_;
};

}  // namespace vzcamd::visca
