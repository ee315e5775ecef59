#include "vzcamd/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/http/http_framing.h"
#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"

namespace vzcamd::http {

// One request from its first header to its answer. MHD keeps a raw pointer
// to the holder in its per-request slot; the holder is freed when MHD says
// the request has ended.
struct HttpServer::Exchange {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    // Stays set once set: the rest of the body is thrown away and the answer is 413.
    bool bodyTooLarge = false;
    // MHD calls onRequest again after a resume; this keeps the handler from running twice.
    bool dispatched = false;
    // Tells an answer whether it has to resume the connection or arrived while onRequest was still
    // running.
    bool suspended = false;
    bool answered = false;
    bool ended = false;  // MHD has finished with the request
    HttpResponse response;
};

// A streamed body: the front end's stream and the connection it feeds.
struct HttpServer::StreamState {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::shared_ptr<HttpStream> stream;
    bool suspended = false;
    bool cut = false;  // the server is shutting down: end at once
};

// One TCP connection: its socket, whether its peer has ended its side, and
// whether a whole request on it still waits for its answer to go out.
struct HttpServer::ConnectionState {
    int socket = -1;
    asio::ip::address peer;
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    // MHD has taken the connection (its start was notified).
    bool tracked = false;
    // Its place was given to another before MHD has closed it.
    bool released = false;
    // When the request being received must be whole; none between requests
    // and while one is answered.
    std::optional<std::chrono::steady_clock::time_point> requestDue;
    bool peerEnded = false;
    bool answering = false;
    // The current request's target, before MHD decodes it, held a %00: the
    // decoded path or argument ends there and would name something else.
    bool nulInTarget = false;
    // It holds one of the shared descriptors, given back when it is forgotten.
    bool holdsDescriptor = false;
};

namespace {

// MHD's slot is a plain pointer, so the shared_ptr is boxed on the heap. Deleting the box gives up
// MHD's share, and a late answer finds that out through its weak pointer.
struct ExchangeHolder {
    std::shared_ptr<HttpServer::Exchange> exchange;
};

struct StreamHolder {
    std::shared_ptr<HttpServer::StreamState> state;
};

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first match wins when a name is repeated. The pointer returned leads into the list and is
// valid only while the list is unchanged.
const std::string* findValue(const HeaderList& list, std::string_view name, bool ignoreCase) {
    for (const auto& [key, value] : list) {
        if (ignoreCase ? sameTextIgnoringCase(key, name) : key == name) return &value;
    }
    return nullptr;
}

MHD_Result collectValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
    // A query argument without "=" has a null value and is stored as an empty string.
    static_cast<HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

asio::ip::address addressOf(const sockaddr* address) {
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        // sockaddr_in holds the address in network order, while address_v4 takes its number in
        // host order. The IPv6 bytes below are in network order on both sides and are copied as
        // they are.
        return asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
        return plainAddress(asio::ip::address_v6(bytes, v6->sin6_scope_id));
    }
    return {};
}

void logFromDaemon(void*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    logAt(LogLevel::debug, "http: ", peerText(line, 256));
}

bool setIntOption(int socket, int level, int name, int value) {
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

// The camera protocol's probing, and the same bound on data sent and never
// acknowledged: probes go out only on a quiet line, and an event stream's
// heartbeat keeps the line from being quiet, so without the bound a page
// whose network went would hold its stream (and its lock) for the system's
// fifteen minutes of retransmissions.
void configureSocket(int socket, const KeepAliveSettings& keepAlive) {
    setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    setIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepAlive.idle.count()));
    setIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepAlive.interval.count()));
    setIntOption(socket, IPPROTO_TCP, TCP_KEEPCNT, keepAlive.count);
    const auto unanswered = keepAlive.idle + keepAlive.interval * keepAlive.count;
    setIntOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT,
                 static_cast<int>(std::chrono::milliseconds(unanswered).count()));
}

// What a client beyond the caps is told before its connection closes.
constexpr std::string_view FULL_ANSWER =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 21\r\nRetry-After: 5\r\nConnection: close\r\n\r\n"
    "too many connections\n";

// A stream's bytes go to MHD in pieces of at most this much. Chunked (any
// HTTP/1.1 viewer), MHD gives the callback all the free room of the
// connection's 32 KiB memory pool, and what a piece fills stays resident:
// a whole JPEG part a call kept about 30 KiB a viewer. A 33 KB part is four
// or five sends instead of two.
constexpr size_t STREAM_PIECE = 8 * 1024;

ssize_t readStream(void* cls, uint64_t, char* out, size_t max) {
    auto& state = static_cast<StreamHolder*>(cls)->state;
    if (state->cut || state->server->stopping()) return MHD_CONTENT_READER_END_WITH_ERROR;
    const ssize_t n = state->stream->read(out, std::min(max, STREAM_PIECE));
    if (n == HttpStream::END) return MHD_CONTENT_READER_END_OF_STREAM;
    if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (n > 0) return n;
    // Nothing ready: the connection sleeps until the producer wakes it.
    std::weak_ptr<HttpServer::StreamState> weak = state;
    state->stream->setWaker([weak] {
        auto s = weak.lock();
        if (!s || !s->suspended) return;
        s->suspended = false;
        s->server->noteStreamSuspended(s, false);
        MHD_resume_connection(s->connection);
        s->server->scheduleRun();
    });
    MHD_suspend_connection(state->connection);
    state->suspended = true;
    state->server->noteStreamSuspended(state, true);
    return 0;
}

void freeStream(void* cls) {
    auto* holder = static_cast<StreamHolder*>(cls);
    // The front end may still share the stream after the response is gone, so the waker is taken
    // off before the state is released.
    holder->state->stream->setWaker(nullptr);
    delete holder;
}

MHD_Response* buildResponse(HttpServer* server, MHD_Connection* connection, HttpResponse& answer) {
    MHD_Response* response = nullptr;
    if (answer.stream) {
        auto* holder = new StreamHolder{std::make_shared<HttpServer::StreamState>()};
        holder->state->server = server;
        holder->state->connection = connection;
        holder->state->stream = answer.stream;
        // The response's own block serves only a stream that is not chunked
        // (an HTTP/1.0 viewer, written 1 KiB at a time); each stream has one,
        // zeroed and resident, so it is kept small.
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, readStream, holder,
                                                     freeStream);
        if (response == nullptr) freeStream(holder);
    } else {
        response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) return nullptr;
    if (!answer.contentType.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    }
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    return response;
}

MHD_Result queueAnswer(HttpServer* server, MHD_Connection* connection, HttpResponse& answer) {
    MHD_Response* response = buildResponse(server, connection, answer);
    if (response == nullptr) return MHD_NO;
    const MHD_Result result = MHD_queue_response(connection, answer.status, response);
    // Gives up only this function's reference; a queued response keeps MHD's own until it has been
    // sent.
    MHD_destroy_response(response);
    return result;
}

HttpServer::ConnectionState* connectionStateOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr) return nullptr;
    return static_cast<HttpServer::ConnectionState*>(info->socket_context);
}

// MHD calls this once per request with the target as sent, before it decodes
// it; the answer is not kept as the request's slot, which stays empty.
void* noteTarget(void* cls, const char* target, MHD_Connection* connection) {
    if (auto* state = connectionStateOf(connection)) {
        state->nulInTarget = target != nullptr && std::strstr(target, "%00") != nullptr;
        static_cast<HttpServer*>(cls)->noteRequestBegun(state);
    }
    return nullptr;
}

// Answered before the body is read, so the connection must close: what
// follows on it is not known to be a request.
MHD_Result refuseHead(HttpServer* server, MHD_Connection* connection, unsigned status) {
    HttpResponse answer =
        textResponse(status, status == 501 ? "transfer coding not supported\n" : "bad request\n");
    answer.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    return queueAnswer(server, connection, answer);
}

// The one place a request's head is judged before any route runs.
unsigned headFault(MHD_Connection* connection, const HttpRequest& request, const char* version) {
    if (const auto* state = connectionStateOf(connection); state && state->nulInTarget) return 400;
    return framingFault(request.headers, version ? version : "");
}

MHD_Result refuseBody(HttpServer* server, MHD_Connection* connection) {
    HttpResponse answer = textResponse(413, "request body too large\n");
    answer.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    return queueAnswer(server, connection, answer);
}

// A body sent in chunks declares no length and counts as 0 here, which is why onRequest also
// checks the size as the pieces arrive.
size_t declaredLength(const HttpRequest& request) {
    const std::string* text = request.header(MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (text == nullptr) return 0;
    return static_cast<size_t>(std::strtoull(text->c_str(), nullptr, 10));
}

std::shared_ptr<HttpServer::Exchange> beginExchange(HttpServer* server, MHD_Connection* connection,
                                                    const char* url, const char* method) {
    auto exchange = std::make_shared<HttpServer::Exchange>();
    exchange->server = server;
    exchange->connection = connection;
    exchange->request.method = method ? method : "";
    exchange->request.path = url ? url : "";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectValue,
                              &exchange->request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectValue,
                              &exchange->request.query);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info != nullptr) exchange->request.peer = addressOf(info->client_addr);
    return exchange;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadSize, void** slot) {
    auto* server = static_cast<HttpServer*>(cls);
    if (*slot == nullptr) {
        auto* holder = new ExchangeHolder{beginExchange(server, connection, url, method)};
        *slot = holder;
        if (const unsigned fault = headFault(connection, holder->exchange->request, version)) {
            server->noteAnswering(connection, true);
            return refuseHead(server, connection, fault);
        }
        // Refused before any of the body is read, and before MHD would tell
        // a client that waits for it to go on.
        if (declaredLength(holder->exchange->request) > server->settings().bodyCap) {
            server->noteAnswering(connection, true);
            return refuseBody(server, connection);
        }
        return MHD_YES;
    }
    auto& exchange = static_cast<ExchangeHolder*>(*slot)->exchange;
    if (*uploadSize > 0) {
        std::string& body = exchange->request.body;
        if (!exchange->bodyTooLarge && body.size() + *uploadSize <= server->settings().bodyCap) {
            body.append(uploadData, *uploadSize);
        } else {
            exchange->bodyTooLarge = true;
            body.clear();
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    server->noteAnswering(connection, true);
    if (exchange->bodyTooLarge) return refuseBody(server, connection);
    if (server->stopping() && !exchange->answered) {
        exchange->response = textResponse(503, "server shutting down\n");
        exchange->response.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        exchange->answered = true;
    }
    if (exchange->answered) return queueAnswer(server, connection, exchange->response);
    if (!exchange->dispatched) {
        exchange->dispatched = true;
        server->dispatch(exchange);
        if (exchange->answered) return queueAnswer(server, connection, exchange->response);
    }
    // The handler answers later: the connection sleeps until then.
    if (!exchange->suspended) {
        MHD_suspend_connection(connection);
        exchange->suspended = true;
        server->resumeLater(exchange);
    }
    return MHD_YES;
}

void onConnection(void* cls, MHD_Connection* connection, void** slot,
                  MHD_ConnectionNotificationCode code) {
    static_cast<HttpServer*>(cls)->noteConnection(connection, slot,
                                                  code == MHD_CONNECTION_NOTIFY_STARTED);
}

// Runs for requests that were broken off as well as for those answered. Setting ended makes a
// Respond that comes later return before it touches a connection MHD may have freed.
void onCompleted(void* cls, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode) {
    static_cast<HttpServer*>(cls)->noteAnswering(connection, false);
    auto* holder = static_cast<ExchangeHolder*>(*slot);
    if (holder == nullptr) return;
    holder->exchange->ended = true;
    delete holder;
    *slot = nullptr;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    return findValue(headers, name, true);
}

const std::string* HttpRequest::queryValue(std::string_view name) const {
    return findValue(query, name, false);
}

HttpResponse textResponse(unsigned status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(text);
    return response;
}

HttpServer::HttpServer(asio::io_context& loop, HttpSettings settings)
    : loop_(loop),
      settings_(std::move(settings)),
      listener_(loop),
      acceptPause_(loop),
      shares_(settings_.caps),
      deadlines_(loop),
      events_(loop),
      timer_(loop),
      peerEnds_(loop, [this](int socket) { notePeerEnded(socket); }),
      arrivals_(
          loop, [this](int socket) { noteBytesArrived(socket); }, PeerEndWatch::Watched::bytes) {}

HttpServer::~HttpServer() {
    shutdown();
}

// Prefixes are compared as plain text: with "/a" and "/a/b" registered, "/a/b/c" goes to the
// second, and "/abc" to the first. Of two equal prefixes the one added earlier is used, as the
// sort is stable.
void HttpServer::addRoute(std::string prefix, HttpHandler handler) {
    routes_.emplace_back(std::move(prefix), std::move(handler));
    // Longest first, so that the first match is the most specific.
    std::stable_sort(routes_.begin(), routes_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

bool HttpServer::admits(const asio::ip::address& address) const {
    return filterAdmits(settings_.watchFrom, address);
}

bool HttpServer::listen(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
    asio::ip::tcp::acceptor acceptor(loop_);
    asio::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) bound_ = acceptor.local_endpoint(ec);
    if (ec) {
        error = "cannot listen on " + endpointText(endpoint) + " for HTTP: " + ec.message();
        return false;
    }
    acceptor.non_blocking(true, ec);
    listener_ = std::move(acceptor);
    if (!peerEnds_.open(error) || !arrivals_.open(error)) {
        listener_.close(ec);
        return false;
    }
    // The server accepts for MHD: MHD, at its cap, would leave the rest in
    // the listener's queue, unanswered and counted against nobody.
    const unsigned flags =
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET;
    // MHD's own cap only backs the server's up: it counts a connection until
    // MHD has cleaned it up, a moment after its end was notified.
    const unsigned mhdCap = static_cast<unsigned>(settings_.caps.total + 64);
    // The logger first, so that MHD writes nothing of its own to standard error.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, onRequest, this, MHD_OPTION_EXTERNAL_LOGGER, logFromDaemon,
        nullptr, MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings_.connectionMemoryLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings_.connectionTimeout.count()),
        MHD_OPTION_CONNECTION_LIMIT, mhdCap, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, onConnection, this, MHD_OPTION_URI_LOG_CALLBACK, noteTarget,
        this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        listener_.close(ec);
        error = "cannot start the HTTP server on " + endpointText(bound_);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    events_.assign(info->epoll_fd, ec);
    if (ec) {
        error = "cannot watch the HTTP server's events: " + ec.message();
        return false;
    }
    awaitEvents();
    armTimer();
    awaitConnections();
    return true;
}

void HttpServer::awaitConnections() {
    listener_.async_wait(asio::ip::tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
        if (ec || daemon_ == nullptr) return;
        acceptPending();
    });
}

// Every connection waiting is taken, held or closed, so that none waits in
// the queue while the server is full.
void HttpServer::acceptPending() {
    bool took = false;
    while (daemon_ != nullptr) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int socket =
            ::accept4(listener_.native_handle(), reinterpret_cast<sockaddr*>(&address), &length,
                      SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            took = true;
            takeConnection(socket, reinterpret_cast<const sockaddr*>(&address), length);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Accepting again at once would spin while nothing is freed.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastAcceptFailureLog_ >= std::chrono::seconds(5)) {
                lastAcceptFailureLog_ = now;
                logAt(LogLevel::warn, "http: cannot accept a connection: ", std::strerror(errno));
            }
            acceptPause_.expires_after(std::chrono::milliseconds(100));
            acceptPause_.async_wait([this](const asio::error_code& ec) {
                if (!ec && daemon_ != nullptr) acceptPending();
            });
            if (took) runDaemon();
            return;
        }
        break;
    }
    if (took) runDaemon();
    awaitConnections();
}

void HttpServer::takeConnection(int socket, const sockaddr* address, socklen_t length) {
    const asio::ip::address peer = addressOf(address);
    if (!admits(peer)) {
        logAt(LogLevel::warn, "http client ", peer.to_string(), " refused: not in --watch-from");
        ::close(socket);
        return;
    }
    ConnectionShares::Verdict verdict = shares_.admit(peer);
    if (verdict == ConnectionShares::Verdict::networkFull ||
        verdict == ConnectionShares::Verdict::serverFull) {
        if (ConnectionState* victim = placeFor(peer, verdict)) {
            evict(*victim, peer);
            verdict = shares_.admit(peer);
        }
    }
    if (verdict != ConnectionShares::Verdict::admitted) {
        return refuseConnection(socket, peer, verdict);
    }
    if (settings_.descriptors != nullptr && !settings_.descriptors->take()) {
        shares_.release(peer);
        return refuseConnection(socket, peer, ConnectionShares::Verdict::serverFull);
    }
    configureSocket(socket, settings_.keepAlive);
    auto* state = new ConnectionState;
    state->socket = socket;
    state->peer = peer;
    state->holdsDescriptor = settings_.descriptors != nullptr;
    bySocket_[socket] = state;
    beginRequestClock(*state);
    if (MHD_add_connection(daemon_, socket, address, length) == MHD_YES) return;
    // MHD has closed the socket.
    if (state->tracked) return;
    shares_.release(peer);
    if (state->holdsDescriptor) settings_.descriptors->giveBack();
    if (auto found = bySocket_.find(socket); found != bySocket_.end() && found->second == state) {
        bySocket_.erase(found);
    }
    delete state;
    logAt(LogLevel::warn, "http client ", peer.to_string(), " dropped: ", std::strerror(errno));
}

// Places are shared out fairly when they run short: a newcomer whose address
// (in a full network) or network (in a full server) holds fewer connections
// than the heaviest one takes a place from it, the oldest of its connections
// that is not being answered (quiet, or still sending its request). So
// those who hold many places cannot keep one who holds few from any,
// whichever network either is in; a newcomer from the heaviest is refused.
HttpServer::ConnectionState* HttpServer::placeFor(const asio::ip::address& peer,
                                                  ConnectionShares::Verdict verdict) {
    const asio::ip::address network = networkOf(peer);
    // The oldest connection, not being answered, of the heaviest network
    // (acrossNetworks) or of the heaviest address in the newcomer's network.
    auto heaviest = [&](bool acrossNetworks) {
        ConnectionState* victim = nullptr;
        size_t weight = 0;
        for (const auto& [socket, state] : bySocket_) {
            if (state->answering || state->released || !state->tracked) continue;
            if (!acrossNetworks && networkOf(state->peer) != network) continue;
            const size_t held = acrossNetworks ? shares_.heldFromNetworkOf(state->peer)
                                               : shares_.heldFrom(state->peer);
            if (held > weight || (held == weight && victim && state->opened < victim->opened)) {
                weight = held;
                victim = state;
            }
        }
        return std::pair{victim, weight};
    };
    if (verdict == ConnectionShares::Verdict::serverFull) {
        const auto [victim, weight] = heaviest(true);
        if (victim && weight > shares_.heldFromNetworkOf(peer) + 1) return victim;
    }
    const auto [victim, weight] = heaviest(false);
    if (victim && weight > shares_.heldFrom(peer) + 1) return victim;
    return nullptr;
}

void HttpServer::evict(ConnectionState& victim, const asio::ip::address& newcomer) {
    victim.released = true;
    victim.requestDue.reset();
    shares_.release(victim.peer);
    ::shutdown(victim.socket, SHUT_RDWR);
    logAt(LogLevel::debug, "http client ", victim.peer.to_string(),
          " closed: its place was given to ", newcomer.to_string());
}

// Told and closed at once; the log says so now and then, not once for each
// of a flood.
void HttpServer::refuseConnection(int socket, const asio::ip::address& peer,
                                  ConnectionShares::Verdict verdict) {
    [[maybe_unused]] const ssize_t sent =
        ::send(socket, FULL_ANSWER.data(), FULL_ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(socket);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRefusalLog_ < std::chrono::seconds(5)) {
        ++refusalsUnlogged_;
        return;
    }
    lastRefusalLog_ = now;
    std::string more;
    if (refusalsUnlogged_ > 0) {
        more = " (and " + std::to_string(refusalsUnlogged_) + " more refused since the last line)";
    }
    refusalsUnlogged_ = 0;
    logAt(LogLevel::warn, "http client ", peer.to_string(), " refused: ", verdictText(verdict),
          more);
}

void HttpServer::beginRequestClock(ConnectionState& state) {
    if (state.answering || state.requestDue) return;
    const auto due = std::chrono::steady_clock::now() + settings_.requestTimeout;
    state.requestDue = due;
    // Every clock starts the same time ahead of now, so a timer already set
    // is due first.
    if (!deadlinesArmed_) armDeadlines();
}

void HttpServer::noteRequestBegun(ConnectionState* state) {
    if (state != nullptr) beginRequestClock(*state);
}

void HttpServer::noteBytesArrived(int socket) {
    auto found = bySocket_.find(socket);
    if (found != bySocket_.end()) beginRequestClock(*found->second);
}

void HttpServer::armDeadlines() {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& [socket, state] : bySocket_) {
        if (state->requestDue && (!first || *state->requestDue < *first)) first = state->requestDue;
    }
    deadlinesArmed_ = first.has_value();
    if (!first) return;
    deadlines_.expires_at(*first);
    deadlines_.async_wait([this](const asio::error_code& ec) {
        if (ec) return;
        deadlinesArmed_ = false;
        closeLateRequests();
    });
}

// Shut, not closed: MHD owns the socket and sees the shutdown at once.
void HttpServer::closeLateRequests() {
    const auto now = std::chrono::steady_clock::now();
    bool shut = false;
    for (auto& [socket, state] : bySocket_) {
        if (!state->requestDue || *state->requestDue > now) continue;
        state->requestDue.reset();
        ::shutdown(socket, SHUT_RDWR);
        shut = true;
        logAt(LogLevel::info, "http client ", state->peer.to_string(),
              " closed: its request did not come whole within ",
              std::chrono::duration<double>(settings_.requestTimeout).count(), " s");
    }
    if (shut) runDaemon();
    if (!deadlinesArmed_) armDeadlines();
}

// Each wait reports once, so the handler sets up the next one after running the daemon. During
// shutdown the wait is cancelled and the chain ends.
void HttpServer::awaitEvents() {
    events_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](const asio::error_code& ec) {
                           if (ec || daemon_ == nullptr) return;
                           runDaemon();
                           awaitEvents();
                       });
}

void HttpServer::runDaemon() {
    if (daemon_ == nullptr) return;
    MHD_run(daemon_);
    // Only after MHD_run, which has then had its chance to read what the ended peers had sent.
    if (!endedPeers_.empty()) shutEndedPeers();
    armTimer();
}

// MHD's timeout only says when it must run at the latest (a connection's
// idle time running out); waking earlier is harmless, as the run arms the
// timer again. So a timer already due sooner than asked is kept, and the
// loop does not cancel and re-arm it for every request.
void HttpServer::armTimer() {
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (MHD_get_timeout(daemon_, &ms) != MHD_YES) return;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (timerArmed_ && timer_.expiry() <= due) return;
    timerArmed_ = true;
    timer_.expires_at(due);
    timer_.async_wait([this](const asio::error_code& ec) {
        // Moving the expiry aborts the earlier wait. Its handler must leave timerArmed_ alone,
        // since the flag now speaks for the new wait.
        if (ec) return;
        timerArmed_ = false;
        runDaemon();
    });
}

// Resumed connections are picked up only by the next MHD_run. It is posted rather than called,
// since the caller may itself be inside MHD_run, and several requests before it runs share one
// run.
void HttpServer::scheduleRun() {
    if (runScheduled_) return;
    runScheduled_ = true;
    asio::post(loop_, [this, alive = std::weak_ptr<bool>(alive_)] {
        // Tested before any member is touched, because the posted call can outlive the server.
        if (alive.expired()) return;
        runScheduled_ = false;
        runDaemon();
    });
}

void HttpServer::noteConnection(MHD_Connection* connection, void** slot, bool opened) {
    const size_t before = connections_;
    if (opened) {
        ++connections_;
        *slot = trackConnection(connection);
    } else {
        connections_ -= std::min<size_t>(connections_, 1);
        forgetConnection(static_cast<ConnectionState*>(std::exchange(*slot, nullptr)));
    }
    metrics().httpConnections.store(static_cast<int64_t>(connections_), std::memory_order_relaxed);
    if (activity_ && (before == 0) != (connections_ == 0)) activity_(connections_ > 0);
}

HttpServer::ConnectionState* HttpServer::trackConnection(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int socket = info != nullptr ? info->connect_fd : -1;
    ConnectionState* state = nullptr;
    if (auto found = bySocket_.find(socket); found != bySocket_.end() && !found->second->tracked) {
        state = found->second;
    } else {
        // Not one the server took; counted all the same, so that its end
        // gives back what it holds.
        state = new ConnectionState;
        state->socket = socket;
        if (const MHD_ConnectionInfo* address =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            state->peer = addressOf(address->client_addr);
        }
        state->released = shares_.admit(state->peer) != ConnectionShares::Verdict::admitted;
        bySocket_[socket] = state;
    }
    state->tracked = true;
    peerEnds_.watch(state->socket);
    return state;
}

void HttpServer::forgetConnection(ConnectionState* state) {
    if (state == nullptr) return;
    if (!state->released) shares_.release(state->peer);
    if (state->holdsDescriptor) settings_.descriptors->giveBack();
    // The number may already be a newer connection's.
    auto found = bySocket_.find(state->socket);
    if (found != bySocket_.end() && found->second == state) {
        bySocket_.erase(found);
        std::erase(endedPeers_, state->socket);
    }
    delete state;
}

void HttpServer::noteAnswering(MHD_Connection* connection, bool answering) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    auto* state = static_cast<ConnectionState*>(info->socket_context);
    state->answering = answering;
    // A whole request is the handler's to answer, however long that takes;
    // after its answer the connection may rest until its next request's
    // first byte, which starts the clock again.
    state->requestDue.reset();
    if (!answering) arrivals_.watch(state->socket);
}

// MHD first takes in what the peer sent before its end, so that a whole
// request is answered; then the connection is shut if nothing is left.
void HttpServer::notePeerEnded(int socket) {
    auto found = bySocket_.find(socket);
    if (found == bySocket_.end() || found->second->peerEnded) return;
    found->second->peerEnded = true;
    endedPeers_.push_back(socket);
    runDaemon();
}

// A peer that ended its side, with no answer owed and nothing unread, can
// send nothing more: the connection is shut, which MHD sees at once (the
// shutdown wakes its epoll) and closes. One with bytes unread is looked at
// again after MHD's next run; one owed an answer, once the answer is out.
void HttpServer::shutEndedPeers() {
    // True takes the socket off the list: its connection is gone or has just been shut. The
    // predicate calls nothing of MHD, so endedPeers_ cannot change under the loop.
    std::erase_if(endedPeers_, [this](int socket) {
        auto found = bySocket_.find(socket);
        if (found == bySocket_.end()) return true;
        if (found->second->answering) return false;
        int unread = 0;
        if (::ioctl(socket, FIONREAD, &unread) == 0 && unread > 0) return false;
        ::shutdown(socket, SHUT_RDWR);
        return true;
    });
}

// Runs the handler within onRequest, or answers 404 when no prefix matches. The handler may call
// respond at once or keep it for later; the first call counts and others are ignored.
void HttpServer::dispatch(const std::shared_ptr<Exchange>& exchange) {
    const std::string& path = exchange->request.path;
    auto route = std::find_if(routes_.begin(), routes_.end(),
                              [&](const auto& r) { return path.starts_with(r.first); });
    std::weak_ptr<Exchange> weak = exchange;
    Respond respond = [this, weak, alive = std::weak_ptr<bool>(alive_)](HttpResponse answer) {
        // A handler may hold its Respond longer than the server lives, so alive is checked before
        // this is used.
        if (alive.expired()) return;
        auto e = weak.lock();
        if (!e || e->ended || e->answered) return;
        e->response = std::move(answer);
        e->answered = true;
        if (e->suspended) {
            e->suspended = false;
            // The list may hold the last other reference to the exchange; the local shared_ptr
            // keeps it alive for the resume below.
            forgetSuspended(e.get());
            MHD_resume_connection(e->connection);
            scheduleRun();
        }
    };
    if (route == routes_.end()) {
        respond(textResponse(404, "not found\n"));
        return;
    }
    route->second(exchange->request, std::move(respond));
}

void HttpServer::resumeLater(const std::shared_ptr<Exchange>& exchange) {
    suspended_.push_back(exchange);
}

void HttpServer::forgetSuspended(Exchange* exchange) {
    std::erase_if(suspended_, [&](const auto& e) { return e.get() == exchange; });
}

void HttpServer::noteStreamSuspended(const std::shared_ptr<StreamState>& stream, bool suspended) {
    if (suspended) {
        suspendedStreams_.push_back(stream);
    } else {
        std::erase(suspendedStreams_, stream);
    }
}

// MHD must not stop with connections asleep: each is woken with an answer
// that ends it.
void HttpServer::resumeAll() {
    // The list is emptied before the loop, so nothing done during a resume can alter what is being
    // walked. As answered is set, an answer that a handler still sends is dropped.
    for (auto& exchange : std::exchange(suspended_, {})) {
        exchange->suspended = false;
        exchange->answered = true;
        exchange->response = textResponse(503, "server shutting down\n");
        exchange->response.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        MHD_resume_connection(exchange->connection);
    }
    for (auto& stream : std::exchange(suspendedStreams_, {})) {
        stream->suspended = false;
        stream->cut = true;
        MHD_resume_connection(stream->connection);
    }
}

void HttpServer::shutdown() {
    if (daemon_ == nullptr) return;
    // Requests read from here on are answered at once, so none sleeps when
    // MHD stops.
    stopping_ = true;
    resumeAll();
    MHD_run(daemon_);
    asio::error_code ignored;
    listener_.close(ignored);
    acceptPause_.cancel();
    deadlines_.cancel();
    timer_.cancel();
    events_.cancel(ignored);
    // The descriptor is MHD's own; it closes it.
    events_.release();
    peerEnds_.close();
    arrivals_.close();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    alive_.reset();
}

}  // namespace vzcamd::http
