#include "server.h"

#include <algorithm>
#include <charconv>

#include "logging.h"
#include "wire_format.h"

namespace vzcamd {

namespace {

// The least time between two looks for stalled sessions: a session is closed
// within a quarter of the idle time past its deadline.
std::chrono::milliseconds sweepGap(std::chrono::milliseconds idleTimeout) {
    return std::clamp(idleTimeout / 4, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(1000));
}

}  // namespace

bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error) {
    return parseListenAddress(text, endpoint, error, vz::wire::REMOTE_PORT);
}

bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error, uint16_t defaultPort) {
    std::string host = text;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            error = "missing ] in " + text;
            return false;
        }
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                error = "expected :PORT after ] in " + text;
                return false;
            }
            portText = text.substr(close + 2);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    unsigned port = defaultPort;
    if (!portText.empty() || text.back() == ':') {
        auto [end, err] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (err != std::errc() || end != portText.data() + portText.size() || port > 65535) {
            error = "bad port in " + text;
            return false;
        }
    }
    if (host.empty() || host == "*") host = "0.0.0.0";
    if (host == "localhost") host = "127.0.0.1";
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        error = "not an address: " + host;
        return false;
    }
    endpoint = asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port));
    return true;
}

Server::Server(asio::io_context& loop, CameraControl& control, ServerSettings settings)
    : settings_(std::move(settings)),
      camera_(control),
      deadlines_(loop, sweepGap(settings_.idleTimeout),
                 [this](Session::Clock::time_point now) { return sweep(now); }),
      context_{camera_, deadlines_, settings_.idleTimeout, settings_.outputLimit},
      acceptor_(loop),
      acceptRetryTimer_(loop) {}

bool Server::listen(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
    asio::error_code ec;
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
    stopping_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    deadlines_.cancel();
    acceptRetryTimer_.cancel();
    // Closing a session removes it from the map; close a copy.
    auto sessions = sessions_;
    for (auto& [raw, session] : sessions) session->close(LogLevel::info, "server shutting down");
    sessions_.clear();
    connectionsFrom_.clear();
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
        acceptNext();
    });
}

// The listener stays readable while its backlog waits, so accepting again
// at once after running out of descriptors would fail at once, for ever:
// the loop would spin. A short pause, longer while it lasts, costs a client
// that much wait; one line says so for each run of failures.
void Server::pauseAccepting(const asio::error_code& ec) {
    const bool exhausted = acceptExhausted(ec.value());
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
    if (sessions_.size() >= settings_.maxConnections) {
        logAt(LogLevel::warn, "client ", peer, " refused: ", settings_.maxConnections,
              " connections already");
        socket.close(ec);
        return;
    }
    const asio::ip::address from = plainAddress(remote.address());
    size_t& fromThere = connectionsFrom_[from];
    if (fromThere >= settings_.maxPerAddress) {
        logAt(LogLevel::warn, "client ", peer, " refused: ", fromThere,
              " connections from that address already");
        socket.close(ec);
        return;
    }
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
    auto session =
        std::make_shared<Session>(std::move(socket), context_, control.newClient(remote.address()),
                                  peer, [this, from](Session* closed) {
                                      sessions_.erase(closed);
                                      if (descriptors_) descriptors_->giveBack();
                                      if (--connectionsFrom_[from] == 0) {
                                          connectionsFrom_.erase(from);
                                      }
                                      context_.camera.setWatched(!sessions_.empty());
                                  });
    sessions_.emplace(session.get(), session);
    context_.camera.setWatched(true);
    session->start();
}

std::optional<Session::Clock::time_point> Server::sweep(Session::Clock::time_point now) {
    if (stopping_) return std::nullopt;
    // Closing a session removes it from the map; look through a copy.
    std::vector<std::shared_ptr<Session>> sessions;
    sessions.reserve(sessions_.size());
    for (auto& [raw, session] : sessions_) sessions.push_back(session);
    std::optional<Session::Clock::time_point> earliest;
    for (auto& session : sessions) {
        const auto next = session->checkDeadlines(now);
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    return earliest;
}

}  // namespace vzcamd
