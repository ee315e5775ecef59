#include "vzcamd/visca/visca_ip_server.h"

#include <algorithm>
#include <asio/post.hpp>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/logging.h"

namespace vzcamd::visca {

namespace {

constexpr uint16_t VISCA_COMMAND = 0x0100;
constexpr uint16_t VISCA_INQUIRY = 0x0110;
constexpr uint16_t VISCA_REPLY = 0x0111;
constexpr uint16_t CONTROL_COMMAND = 0x0200;
constexpr uint16_t CONTROL_REPLY = 0x0201;
constexpr size_t HEADER_SIZE = 8;
constexpr size_t PAYLOAD_MAX = 16;
// Datagrams taken in one turn of the loop, so that a flood on this socket
// leaves the loop to the other front ends between turns.
constexpr int DATAGRAMS_PER_TURN = 64;

const std::vector<uint8_t> SEQUENCE_ABNORMAL{0x0F, 0x01};
const std::vector<uint8_t> MESSAGE_ABNORMAL{0x0F, 0x02};

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Past the last number taken, counting round the wrap: half the numbers
// ahead of it are new, the other half old.
bool after(uint32_t sequence, uint32_t last) {
    const uint32_t ahead = sequence - last;
    return ahead != 0 && ahead < 0x80000000u;
}

}  // namespace

ViscaIpServer::ViscaIpServer(asio::io_context& loop, CameraControl& control, CameraAccess& camera,
                             const AccessPolicy& access, SharedState& shared)
    : loop_(loop),
      control_(control),
      camera_(camera),
      access_(access),
      shared_(shared),
      socket_(loop),
      watchTimer_(loop),
      buffer_(HEADER_SIZE + PAYLOAD_MAX + 1) {}

ViscaIpServer::~ViscaIpServer() {
    stop();
}

bool ViscaIpServer::bind(const asio::ip::udp::endpoint& at, std::string& error) {
    asio::error_code ec;
    socket_.open(at.protocol(), ec);
    if (!ec) socket_.bind(at, ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) {
        error = "VISCA over IP: cannot bind " + endpointText({at.address(), at.port()}) + ": " +
                ec.message();
        asio::error_code ignored;
        socket_.close(ignored);
        return false;
    }
    return true;
}

void ViscaIpServer::start() {
    awaitDatagrams();
}

void ViscaIpServer::stop() {
    if (!socket_.is_open()) return;
    logAt(LogLevel::info, "VISCA over IP stopped: ", counters_.received, " datagrams, ",
          counters_.malformed, " malformed, ", counters_.outOfSequence, " out of sequence, ",
          counters_.refused, " refused");
    asio::error_code ec;
    socket_.close(ec);
    watchTimer_.cancel();
    watcher_.release();
    peers_.clear();
}

asio::ip::udp::endpoint ViscaIpServer::boundEndpoint() const {
    asio::error_code ec;
    return socket_.local_endpoint(ec);
}

void ViscaIpServer::awaitDatagrams() {
    socket_.async_wait(asio::ip::udp::socket::wait_read, [this](const asio::error_code& ec) {
        if (ec || !socket_.is_open()) return;
        readDatagrams();
        // Later, not at once: what the turn's datagrams queued goes first.
        asio::post(loop_, [this] {
            if (socket_.is_open()) awaitDatagrams();
        });
    });
}

void ViscaIpServer::readDatagrams() {
    for (int i = 0; i < DATAGRAMS_PER_TURN; ++i) {
        asio::ip::udp::endpoint from;
        asio::error_code ec;
        const size_t n = socket_.receive_from(asio::buffer(buffer_), from, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return;
        // An ICMP error of an earlier reply's peer: no datagram, more may follow.
        if (ec) continue;
        ++counters_.received;
        handle(buffer_.data(), n, from);
    }
}

// The camera is read while controllers are about: until a minute after the
// last datagram.
void ViscaIpServer::keepWatching() {
    if (!watcher_.held()) watcher_ = camera_.watch();
    watchTimer_.expires_after(PEER_IDLE);
    watchTimer_.async_wait([this](const asio::error_code& ec) {
        if (!ec) watcher_.release();
    });
}

ViscaIpServer::Peer* ViscaIpServer::peerFor(const asio::ip::udp::endpoint& from) {
    const auto now = std::chrono::steady_clock::now();
    if (auto found = peers_.find(from); found != peers_.end()) {
        found->second.seen = now;
        return &found->second;
    }
    if (peers_.size() >= PEERS_MAX) {
        // The quietest peer without a command outstanding gives its place.
        auto oldest = peers_.end();
        for (auto it = peers_.begin(); it != peers_.end(); ++it) {
            if (it->second.session->busy()) continue;
            if (oldest == peers_.end() || it->second.seen < oldest->second.seen) oldest = it;
        }
        if (oldest == peers_.end()) return nullptr;
        peers_.erase(oldest);
    }
    Peer peer;
    peer.seen = now;
    peer.session = std::make_shared<ViscaSession>(
        control_, camera_, shared_, control_.newClient(plainAddress(from.address())),
        [this, from](const std::vector<uint8_t>& reply, uint32_t sequence) {
            sendTo(from, VISCA_REPLY, sequence, reply);
        });
    logAt(LogLevel::debug, "VISCA over IP: controller ",
          endpointText({from.address(), from.port()}));
    return &peers_.emplace(from, std::move(peer)).first->second;
}

void ViscaIpServer::handle(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from) {
    if (access_.addressMay(plainAddress(from.address()), Action::watch) ==
        Verdict::outsideWatchFrom) {
        ++counters_.refused;
        return;
    }
    if (size < HEADER_SIZE) {
        ++counters_.malformed;
        return;
    }
    const uint16_t type = be16(data);
    const uint16_t length = be16(data + 2);
    const uint32_t sequence = be32(data + 4);
    const uint8_t* payload = data + HEADER_SIZE;
    const size_t payloadSize = size - HEADER_SIZE;
    Peer* peer = peerFor(from);
    if (!peer) {
        ++counters_.refused;
        return;
    }
    keepWatching();
    const bool viscaMessage = type == VISCA_COMMAND || type == VISCA_INQUIRY;
    if (length != payloadSize || payloadSize == 0 || payloadSize > PAYLOAD_MAX ||
        (!viscaMessage && type != CONTROL_COMMAND)) {
        ++counters_.malformed;
        return sendTo(from, CONTROL_REPLY, sequence, MESSAGE_ABNORMAL);
    }
    if (type == CONTROL_COMMAND) {
        if (payloadSize == 1 && payload[0] == 0x01) {  // RESET
            peer->lastSequence.reset();
            return sendTo(from, CONTROL_REPLY, sequence, {0x01});
        }
        // A controller's own error report is not answered.
        if (payload[0] == 0x0F) return;
        ++counters_.malformed;
        return sendTo(from, CONTROL_REPLY, sequence, MESSAGE_ABNORMAL);
    }
    if (peer->lastSequence && !after(sequence, *peer->lastSequence)) {
        // An inquiry sent again is answered again: it changes nothing.
        if (!(type == VISCA_INQUIRY && sequence == *peer->lastSequence)) {
            ++counters_.outOfSequence;
            return sendTo(from, CONTROL_REPLY, sequence, SEQUENCE_ABNORMAL);
        }
    }
    peer->lastSequence = sequence;
    // The session may answer at once, and the peer's place may go with a
    // later datagram before its completions: they go by the session alone.
    std::shared_ptr<ViscaSession> session = peer->session;
    session->handle({payload, payloadSize}, sequence);
}

void ViscaIpServer::sendTo(const asio::ip::udp::endpoint& to, uint16_t type, uint32_t sequence,
                           const std::vector<uint8_t>& payload) {
    if (!socket_.is_open()) return;
    std::vector<uint8_t> datagram{
        static_cast<uint8_t>(type >> 8),           static_cast<uint8_t>(type),
        static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size()),
        static_cast<uint8_t>(sequence >> 24),      static_cast<uint8_t>(sequence >> 16),
        static_cast<uint8_t>(sequence >> 8),       static_cast<uint8_t>(sequence)};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    asio::error_code ec;
    // A full send buffer drops the reply, as the network might: a
    // controller that never reads holds nothing here.
    socket_.send_to(asio::buffer(datagram), to, 0, ec);
}

}  // namespace vzcamd::visca
