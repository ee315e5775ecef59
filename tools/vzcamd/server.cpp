/*
 * Runs the accept loop of the camera protocol and keeps account of the connections it admits. A
 * socket goes from acceptNext to admit, which refuses it or wraps it in a ProtocolConnection,
 * counts it and starts it; the callback handed over there undoes that accounting on close. sweep,
 * driven by the deadline timer, asks the connections about their deadlines. The handlers capture
 * this without owning it, so the Server has to outlive what it has pending on the loop, and
 * stopping_ makes late handlers do nothing. listen comes before start.
 */
#include "vzcamd/server.h"

#include <algorithm>

#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"

namespace vzcamd {

namespace {

// The least time between two looks for stalled connections: a connection is closed
// within a quarter of the idle time past its deadline.
std::chrono::milliseconds sweepGap(std::chrono::milliseconds idleTimeout) {
    // An idle timeout of 30 s gives 7500 ms, held to 1000; one of 20 ms gives 5 ms, raised to 10
    // so that sweeps do not crowd the loop.
    return std::clamp(idleTimeout / 4, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(1000));
}

}  // namespace

// settings is moved from once settings_ exists, so the later initialisers read settings_. context_
// refers to camera_ and deadlines_, which the class declares before it; members are built in that
// order.
Server::Server(asio::io_context& loop, CameraControl& control, ServerSettings settings)
    : settings_(std::move(settings)),
      camera_(control),
      deadlines_(loop, sweepGap(settings_.idleTimeout),
                 [this](ProtocolConnection::Clock::time_point now) { return sweep(now); }),
      context_{camera_, deadlines_, settings_.idleTimeout, settings_.outputLimit},
      acceptor_(loop),
      acceptRetryTimer_(loop) {}

bool Server::listen(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
    asio::error_code ec;
    // Each step runs only while ec is clear, so the message carries the first failure.
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + endpointText(endpoint) + ": " + ec.message();
        return false;
    }
    return true;
}

asio::ip::tcp::endpoint Server::boundEndpoint() const {
    asio::error_code ec;
    return acceptor_.local_endpoint(ec);
}

void Server::limitConnections(size_t cap) {
    settings_.maxConnections = std::min(settings_.maxConnections, cap);
}

void Server::start() {
    acceptNext();
}

void Server::shutdown() {
    if (stopping_) return;
    // Set before anything is cancelled: the pending accept still completes, with an error, and
    // would otherwise go to pauseAccepting and arm a new timer.
    stopping_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    deadlines_.cancel();
    acceptRetryTimer_.cancel();
    // Closing a connection removes it from the map; close a copy.
    auto connections = connections_;
    for (auto& [raw, connection] : connections)
        connection->close(LogLevel::info, "server shutting down");
    connections_.clear();
    connectionsFrom_.clear();
    watcher_.release();
}

void Server::acceptNext() {
    if (stopping_) return;
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (stopping_) return;
        if (ec) {
            pauseAccepting(ec);
            return;
        }
        acceptBackoff_.succeeded();
        admit(std::move(socket));
        // One accept is outstanding at a time; a success asks for the next here, while a failure
        // leaves that to the retry timer.
        acceptNext();
    });
}

// The listener stays readable while its backlog waits, so accepting again
// at once after running out of descriptors would fail at once, for ever:
// the loop would spin. A short pause, longer while it lasts, costs a client
// that much wait; one line says so for each run of failures.
void Server::pauseAccepting(const asio::error_code& ec) {
    const bool exhausted = acceptExhausted(ec.value());
    // Running out of descriptors advances the backoff; other errors take the first pause each
    // time, are logged each time and leave the backoff as it is.
    const std::chrono::milliseconds pause =
        exhausted ? acceptBackoff_.failed() : AcceptBackoff::FIRST;
    if (!exhausted || acceptBackoff_.failures() == 1) {
        logAt(exhausted ? LogLevel::warn : LogLevel::error, "accept failed: ", ec.message(),
              exhausted ? "; accepting again after a pause" : "");
    }
    acceptRetryTimer_.expires_after(pause);
    acceptRetryTimer_.async_wait([this](const asio::error_code& waitError) {
        if (!waitError) acceptNext();
    });
}

void Server::admit(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    const std::string peer = endpointText(remote);
    CameraControl& control = camera_.cameraControl();
    if (control.access().addressMay(remote.address(), Action::watch) != Verdict::allowed) {
        logAt(LogLevel::warn, "client ", peer, " refused: not in --watch-from");
        socket.close(ec);
        return;
    }
    if (connections_.size() >= settings_.maxConnections) {
        logAt(LogLevel::warn, "client ", peer, " refused: ", settings_.maxConnections,
              " connections already");
        socket.close(ec);
        return;
    }
    const asio::ip::address from = plainAddress(remote.address());
    // The lookup makes a zero entry for a new address; the descriptor refusal below erases it
    // again, so that refused addresses do not collect in the map.
    size_t& fromThere = connectionsFrom_[from];
    if (fromThere >= settings_.maxPerAddress) {
        logAt(LogLevel::warn, "client ", peer, " refused: ", fromThere,
              " connections from that address already");
        socket.close(ec);
        return;
    }
    // Taken last of the checks, so that the refusals above have no descriptor to give back.
    if (descriptors_ && !descriptors_->take()) {
        logAt(LogLevel::warn, "client ", peer, " refused: the connections' ", descriptors_->bound(),
              " descriptors are taken");
        if (fromThere == 0) connectionsFrom_.erase(from);
        socket.close(ec);
        return;
    }
    ++fromThere;
    if (!configureClientSocket(socket, settings_.keepAlive)) {
        logAt(LogLevel::warn, "client ", peer, " keep-alive probing not set");
    }
    auto connection = std::make_shared<ProtocolConnection>(
        std::move(socket), context_, control.newClient(remote.address()), peer,
        [this, from](ProtocolConnection* closed) {
            connections_.erase(closed);
            gaugeDown(metrics().protocolClients);
            if (descriptors_) descriptors_->giveBack();
            if (--connectionsFrom_[from] == 0) {
                connectionsFrom_.erase(from);
            }
            if (connections_.empty()) watcher_.release();
        });
    // Entered in the map and counted before start, so that a close from then on finds what its
    // callback has to undo.
    connections_.emplace(connection.get(), connection);
    gaugeUp(metrics().protocolClients);
    // Taken for the first connection and kept until the callback sees the last one go.
    if (!watcher_.held()) watcher_ = context_.camera.watch();
    connection->start();
}

std::optional<ProtocolConnection::Clock::time_point> Server::sweep(
    ProtocolConnection::Clock::time_point now) {
    if (stopping_) return std::nullopt;
    // Closing a connection removes it from the map; look through a copy.
    std::vector<std::shared_ptr<ProtocolConnection>> connections;
    connections.reserve(connections_.size());
    for (auto& [raw, connection] : connections_) connections.push_back(connection);
    std::optional<ProtocolConnection::Clock::time_point> earliest;
    for (auto& connection : connections) {
        const auto next = connection->checkDeadlines(now);
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    return earliest;
}

}  // namespace vzcamd
