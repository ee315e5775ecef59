// The HTTP/1.1 server of vzcamd's web front ends (ONVIF, snapshots, video,
// the control page): libmicrohttpd without threads of its own, driven by
// the server's Asio event loop through MHD's epoll descriptor and timeout.
// Front ends register handlers by path prefix; every handler and every
// stream runs on the event loop.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vzcamd/address_filter.h"
#include "vzcamd/http/http_types.h"
#include "vzcamd/http/peer_end_watch.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace vzcamd::http {

struct HttpSettings {
    // Bytes of MHD's per-connection buffer: the request line and headers must
    // fit in it.
    size_t connectionMemoryLimit = 32 * 1024;
    // A connection on which nothing moves for this long is closed, between
    // requests as well as in the middle of one.
    std::chrono::seconds connectionTimeout{15};
    unsigned maxConnections = 256;
    unsigned maxPerAddress = 32;
    // Request bodies above this are refused with 413.
    size_t bodyCap = 256 * 1024;
    AddressFilter watchFrom;  // who may connect at all; empty: everyone
};

class HttpServer {
  public:
    HttpServer(asio::io_context& loop, HttpSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The handler of every path that begins with prefix; the longest
    // registered prefix wins. Register before listen.
    void addRoute(std::string prefix, HttpHandler handler);
    // Told true when the first connection opens and false when the last
    // closes, so that the camera is read while HTTP clients are there.
    void onActivity(std::function<void(bool connected)> watcher) { activity_ = std::move(watcher); }
    // Binds, listens and starts serving on the loop; false with error filled
    // when that fails.
    bool listen(const asio::ip::tcp::endpoint& endpoint, std::string& error);
    asio::ip::tcp::endpoint boundEndpoint() const { return bound_; }
    // Ends every connection; waiting answers are dropped.
    void shutdown();

    const HttpSettings& settings() const { return settings_; }

    // Internal to the server's callbacks (http_server.cpp).
    struct Exchange;
    struct StreamState;
    struct ConnectionState;
    void dispatch(const std::shared_ptr<Exchange>& exchange);
    void resumeLater(const std::shared_ptr<Exchange>& exchange);
    void forgetSuspended(Exchange* exchange);
    void noteStreamSuspended(const std::shared_ptr<StreamState>& stream, bool suspended);
    bool admits(const asio::ip::address& address) const;
    // Once shutting down, no connection is put to sleep again.
    bool stopping() const { return stopping_; }
    // Runs MHD once the current callback has returned.
    void scheduleRun();
    void noteConnection(MHD_Connection* connection, void** slot, bool opened);
    // A connection whose request is whole and not yet answered in full:
    // its peer's end of stream waits for the answer.
    void noteAnswering(MHD_Connection* connection, bool answering);

  private:
    void awaitEvents();
    void runDaemon();
    void armTimer();
    void resumeAll();
    ConnectionState* trackConnection(MHD_Connection* connection);
    void forgetConnection(ConnectionState* state);
    void notePeerEnded(int socket);
    void shutEndedPeers();

    asio::io_context& loop_;
    HttpSettings settings_;
    std::vector<std::pair<std::string, HttpHandler>> routes_;
    MHD_Daemon* daemon_ = nullptr;
    asio::posix::stream_descriptor events_;
    asio::steady_timer timer_;
    asio::ip::tcp::endpoint bound_;
    bool runScheduled_ = false;
    bool timerArmed_ = false;
    bool stopping_ = false;
    size_t connections_ = 0;
    std::function<void(bool)> activity_;
    std::vector<std::shared_ptr<Exchange>> suspended_;
    std::vector<std::shared_ptr<StreamState>> suspendedStreams_;
    std::unordered_map<int, ConnectionState*> bySocket_;
    // Sockets whose peers ended their side, not yet shut.
    std::vector<int> endedPeers_;
    PeerEndWatch peerEnds_;
    // Answers that come after the server has gone do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vzcamd::http
