// The HTTP/1.1 server of vzcamd's web front ends (ONVIF, snapshots, video,
// the control page): libmicrohttpd without threads of its own, driven by
// the server's Asio event loop through MHD's epoll descriptor and timeout.
// Front ends register handlers by path prefix; every handler and every
// stream runs on the event loop.
#pragma once

#include <sys/socket.h>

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
#include "vzcamd/client_socket.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/http/connection_shares.h"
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
    // A request's head and body must have come within this of its first
    // byte (a new connection's first request: of the connection's opening),
    // however steadily they trickle in; a connection that is still sending
    // is closed.
    std::chrono::milliseconds requestTimeout{10000};
    // Connections held at once, in all and from one address or network;
    // further ones are taken from the listener's queue at once and closed.
    ConnectionCaps caps;
    // Request bodies above this are refused with 413, a declared length at
    // its head before any of the body is read.
    size_t bodyCap = 256 * 1024;
    AddressFilter watchFrom;  // who may connect at all; empty: everyone
    // A peer that vanishes is found by keep-alive probes when the line is
    // quiet, and by the same time unacknowledged when the server is sending
    // to it (an event stream), so that what it held is freed.
    KeepAliveSettings keepAlive;
    // The descriptors every front end's connections share (null: none
    // counted), so that an HTTP flood leaves the camera and the profile
    // their reserve as a flood of any other front end does.
    DescriptorShare* descriptors = nullptr;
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
    // A request's line has come in whole.
    void noteRequestBegun(ConnectionState* state);

  private:
    void awaitConnections();
    void acceptPending();
    void takeConnection(int socket, const sockaddr* address, socklen_t length);
    void refuseConnection(int socket, const asio::ip::address& peer,
                          ConnectionShares::Verdict verdict);
    // An admitted connection whose place the newcomer may take, or none.
    ConnectionState* placeFor(const asio::ip::address& peer, ConnectionShares::Verdict verdict);
    void evict(ConnectionState& victim, const asio::ip::address& newcomer);
    void beginRequestClock(ConnectionState& state);
    void armDeadlines();
    void closeLateRequests();
    void noteBytesArrived(int socket);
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
    asio::ip::tcp::acceptor listener_;
    // Waits out a shortage of descriptors before accepting again.
    asio::steady_timer acceptPause_;
    ConnectionShares shares_;
    asio::steady_timer deadlines_;
    bool deadlinesArmed_ = false;
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    size_t refusalsUnlogged_ = 0;
    std::chrono::steady_clock::time_point lastAcceptFailureLog_{};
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
    // Quiet keep-alive connections, until their next request begins.
    PeerEndWatch arrivals_;
    // Answers that come after the server has gone do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vzcamd::http
