/*
 * Accepts TCP connections, cuts each byte stream into VISCA packets and passes them to a
 * ViscaSession of its own, whose replies are queued and written back in order. The server is
 * started by bind() and then start(); each new socket goes through the admission checks before it
 * becomes a Connection. The map of connections holds the owning pointers, and a connection that
 * closes reports back so that its map entry, descriptor and per-address count are given up
 * together. The camera is watched as long as at least one connection is open.
 */
#include "vzcamd/visca/visca_tcp_server.h"

#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <deque>
#include <vector>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/logging.h"

namespace vzcamd::visca {

namespace {

// The longest VISCA packet, header and FF included.
constexpr size_t PACKET_MAX = 16;

}  // namespace

// Kept alive by the server's map and by the handlers of its pending reads and writes. After
// close() those handlers may still be called, so each tests closed_ before anything else.
class ViscaTcpServer::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(ViscaTcpServer& server, asio::ip::tcp::socket socket, asio::ip::address peer)
        : server_(server), socket_(std::move(socket)), peer_(peer) {}

    // Separate from the constructor because weak_from_this() works only once a shared_ptr owns the
    // object. The reply callback is weak since the connection owns the session; a strong pointer
    // there would form a cycle and neither would be freed.
    void begin() {
        std::weak_ptr<Connection> weak = weak_from_this();
        session_ = std::make_shared<ViscaSession>(
            server_.control_, server_.camera_, server_.shared_, server_.control_.newClient(peer_),
            [weak](const std::vector<uint8_t>& reply, uint32_t) {
                if (auto self = weak.lock()) self->queue(reply);
            });
        read();
    }

    // closed_ is set first, so a repeated call does nothing and the server's counts are lowered
    // only once. The server is told last, as it drops its owning pointer.
    void close() {
        if (closed_) return;
        closed_ = true;
        asio::error_code ec;
        socket_.close(ec);
        session_.reset();
        server_.closed(this);
    }

    const asio::ip::address& peer() const { return peer_; }

  private:
    void read() {
        // Only one read is pending at a time, and the next starts after take() has used up input_,
        // so the buffer is never overwritten while being parsed. The peer closing its end arrives
        // here as an error.
        socket_.async_read_some(asio::buffer(input_),
                                [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                    if (self->closed_) return;
                                    if (ec) return self->close();
                                    self->take(n);
                                    if (!self->closed_) self->read();
                                });
    }

    // Splits the bytes into packets: each starts at a byte with its high bit
    // set and ends at FF; bytes outside a packet are line noise.
    void take(size_t n) {
        // A partial packet stays in packet_ between reads, and one read may hold several packets.
        // closed_ is tested for each byte because a reply can overrun the output limit and close
        // the connection in the middle of the loop.
        for (size_t i = 0; i < n && !closed_; ++i) {
            const uint8_t b = input_[i];
            if (packet_.empty() && (b & 0x80) == 0) continue;
            // The rest of an overlong packet is skipped up to its FF, so that its tail is not
            // taken for a new packet.
            if (overlong_) {
                if (b == 0xFF) overlong_ = false;
                continue;
            }
            packet_.push_back(b);
            if (b == 0xFF) {
                const std::vector<uint8_t> packet = std::move(packet_);
                // A moved-from vector has unspecified contents, and the next packet must start
                // from an empty one.
                packet_.clear();
                // TCP carries no sequence numbers, so 0 is passed and the reply callback ignores
                // it.
                session_->handle(packet, 0);
            } else if (packet_.size() >= PACKET_MAX) {
                // Message length error, from the head the packet was for.
                const int address = packet_[0] & 0x0F;
                packet_.clear();
                overlong_ = true;
                if (address >= 1 && address <= 7) {
                    queue({static_cast<uint8_t>((address + 8) << 4), 0x60, 0x01, 0xFF});
                }
            }
        }
    }

    // Counts all bytes not yet written, including the reply being sent. A peer that would exceed
    // the limit is closed, so unread replies cannot pile up without bound.
    void queue(const std::vector<uint8_t>& reply) {
        if (closed_) return;
        if (queued_ + reply.size() > server_.limits_.outputLimit) {
            logAt(LogLevel::info, "VISCA over TCP: ", endpointText({peer_, 0}),
                  " does not read its replies: closed");
            return close();
        }
        queued_ += reply.size();
        output_.push_back(reply);
        // Only the first reply starts a write; later ones are picked up by the completion handler,
        // so two writes never interleave on the socket.
        if (output_.size() == 1) write();
    }

    void write() {
        // The front element has to stay in place until the write ends, as asio does not copy the
        // buffer. Appending to a deque leaves references to its elements valid.
        asio::async_write(socket_, asio::buffer(output_.front()),
                          [self = shared_from_this()](const asio::error_code& ec, size_t) {
                              if (self->closed_) return;
                              if (ec) return self->close();
                              self->queued_ -= self->output_.front().size();
                              self->output_.pop_front();
                              if (!self->output_.empty()) self->write();
                          });
    }

    ViscaTcpServer& server_;
    asio::ip::tcp::socket socket_;
    asio::ip::address peer_;
    std::shared_ptr<ViscaSession> session_;
    uint8_t input_[512];
    std::vector<uint8_t> packet_;
    bool overlong_ = false;
    std::deque<std::vector<uint8_t>> output_;
    size_t queued_ = 0;
    bool closed_ = false;
};

ViscaTcpServer::ViscaTcpServer(asio::io_context& loop, CameraControl& control, CameraAccess& camera,
                               const AccessPolicy& access, SharedState& shared,
                               DescriptorShare& descriptors, ViscaTcpLimits limits)
    : loop_(loop),
      control_(control),
      camera_(camera),
      access_(access),
      shared_(shared),
      descriptors_(descriptors),
      limits_(limits),
      acceptor_(loop) {}

ViscaTcpServer::~ViscaTcpServer() {
    stop();
}

// Each step runs only if the one before succeeded, so ec keeps the first failure. The acceptor is
// closed again on error, so bind() can be tried with another endpoint.
bool ViscaTcpServer::bind(const asio::ip::tcp::endpoint& at, std::string& error) {
    asio::error_code ec;
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "VISCA over TCP: cannot listen on " + endpointText(at) + ": " + ec.message();
        asio::error_code ignored;
        acceptor_.close(ignored);
        return false;
    }
    return true;
}

void ViscaTcpServer::start() {
    accept();
}

void ViscaTcpServer::stop() {
    asio::error_code ec;
    acceptor_.close(ec);
    // Each close takes its connection out of the map.
    while (!connections_.empty()) connections_.begin()->second->close();
    watcher_.release();
}

// Gives the port the system chose when bind() was asked for port 0, or a default endpoint if the
// acceptor is not open.
asio::ip::tcp::endpoint ViscaTcpServer::boundEndpoint() const {
    asio::error_code ec;
    return acceptor_.local_endpoint(ec);
}

void ViscaTcpServer::accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        if (!ec) {
            admit(std::move(socket));
            accept();
            return;
        }
        // Out of descriptors or memory: the listener stays readable, so wait
        // a moment before trying again.
        auto timer = std::make_shared<asio::steady_timer>(loop_, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](const asio::error_code&) {
            if (acceptor_.is_open()) accept();
        });
    });
}

void ViscaTcpServer::admit(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;
    const asio::ip::address peer = plainAddress(remote.address());
    const char* refusal = nullptr;
    // Only the address is judged here; the right to drive is checked by the session for each
    // command.
    if (access_.addressMay(peer, Action::watch) == Verdict::outsideWatchFrom) {
        refusal = "outside --watch-from";
    } else if (connections_.size() >= limits_.maxConnections) {
        refusal = "too many VISCA connections";
    } else if (perAddress_[peer] >= limits_.maxPerAddress) {
        // The descriptor is asked for last because taking it has an effect that a later refusal
        // would have to undo.
        refusal = "too many VISCA connections from its address";
    } else if (!descriptors_.take()) {
        refusal = "no descriptor to spare";
    }
    if (refusal) {
        // Looking up the count creates an entry of 0 for a new address; it is removed so that
        // refused peers do not make the map grow.
        if (perAddress_[peer] == 0) perAddress_.erase(peer);
        logAt(LogLevel::info, "VISCA over TCP: ", endpointText(remote), " refused: ", refusal);
        socket.close(ec);
        return;
    }
    ++perAddress_[peer];
    if (!watcher_.held()) watcher_ = camera_.watch();
    logAt(LogLevel::info, "VISCA over TCP: ", endpointText(remote), " connected");
    auto connection = std::make_shared<Connection>(*this, std::move(socket), peer);
    // Entered in the map before it begins, as closed() finds a connection only there.
    connections_.emplace(connection.get(), connection);
    connection->begin();
}

void ViscaTcpServer::closed(Connection* connection) {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) return;
    // Held until this call returns: the connection is inside its own close.
    const std::shared_ptr<Connection> keep = found->second;
    connections_.erase(found);
    descriptors_.giveBack();
    if (--perAddress_[keep->peer()] == 0) perAddress_.erase(keep->peer());
    if (connections_.empty()) watcher_.release();
}

}  // namespace vzcamd::visca
