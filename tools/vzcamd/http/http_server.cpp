#include "vzcamd/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/http/http_framing.h"
#include "vzcamd/logging.h"

namespace vzcamd::http {

// One request from its first header to its answer. MHD keeps a raw pointer
// to the holder in its per-request slot; the holder is freed when MHD says
// the request has ended.
struct HttpServer::Exchange {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    bool bodyTooLarge = false;
    bool dispatched = false;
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
    bool peerEnded = false;
    bool answering = false;
    // The current request's target, before MHD decodes it, held a %00: the
    // decoded path or argument ends there and would name something else.
    bool nulInTarget = false;
};

namespace {

struct ExchangeHolder {
    std::shared_ptr<HttpServer::Exchange> exchange;
};

struct StreamHolder {
    std::shared_ptr<HttpServer::StreamState> state;
};

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* findValue(const HeaderList& list, std::string_view name, bool ignoreCase) {
    for (const auto& [key, value] : list) {
        if (ignoreCase ? sameTextIgnoringCase(key, name) : key == name) return &value;
    }
    return nullptr;
}

MHD_Result collectValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HeaderList*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

asio::ip::address addressOf(const sockaddr* address) {
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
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
    logAt(LogLevel::debug, "http: ", line);
}

MHD_Result admitPeer(void* cls, const sockaddr* address, socklen_t) {
    const auto* server = static_cast<const HttpServer*>(cls);
    const asio::ip::address peer = addressOf(address);
    if (server->admits(peer)) return MHD_YES;
    logAt(LogLevel::warn, "http client ", peer.to_string(), " refused: not in --watch-from");
    return MHD_NO;
}

ssize_t readStream(void* cls, uint64_t, char* out, size_t max) {
    auto& state = static_cast<StreamHolder*>(cls)->state;
    if (state->cut || state->server->stopping()) return MHD_CONTENT_READER_END_WITH_ERROR;
    const ssize_t n = state->stream->read(out, max);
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
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, readStream,
                                                     holder, freeStream);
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
void* noteTarget(void*, const char* target, MHD_Connection* connection) {
    if (auto* state = connectionStateOf(connection)) {
        state->nulInTarget = target != nullptr && std::strstr(target, "%00") != nullptr;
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
        const size_t cap = server->settings().bodyCap;
        if (declaredLength(holder->exchange->request) > cap) holder->exchange->bodyTooLarge = true;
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
      events_(loop),
      timer_(loop),
      peerEnds_(loop, [this](int socket) { notePeerEnded(socket); }) {}

HttpServer::~HttpServer() {
    shutdown();
}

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
    const int socket = acceptor.release(ec);
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    if (!peerEnds_.open(error)) {
        ::close(socket);
        return false;
    }
    const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    // The logger first, so that MHD writes nothing of its own to standard error.
    daemon_ = MHD_start_daemon(
        flags, 0, admitPeer, this, onRequest, this, MHD_OPTION_EXTERNAL_LOGGER, logFromDaemon,
        nullptr, MHD_OPTION_LISTEN_SOCKET, socket, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        settings_.connectionMemoryLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(settings_.connectionTimeout.count()), MHD_OPTION_CONNECTION_LIMIT,
        settings_.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.maxPerAddress,
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, onConnection,
        this, MHD_OPTION_URI_LOG_CALLBACK, noteTarget, nullptr, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        ::close(socket);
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
    return true;
}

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
        if (ec) return;
        timerArmed_ = false;
        runDaemon();
    });
}

void HttpServer::scheduleRun() {
    if (runScheduled_) return;
    runScheduled_ = true;
    asio::post(loop_, [this, alive = std::weak_ptr<bool>(alive_)] {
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
    if (activity_ && (before == 0) != (connections_ == 0)) activity_(connections_ > 0);
}

HttpServer::ConnectionState* HttpServer::trackConnection(MHD_Connection* connection) {
    auto* state = new ConnectionState;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) state->socket = info->connect_fd;
    bySocket_[state->socket] = state;
    peerEnds_.watch(state->socket);
    return state;
}

void HttpServer::forgetConnection(ConnectionState* state) {
    if (state == nullptr) return;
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
    static_cast<ConnectionState*>(info->socket_context)->answering = answering;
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

void HttpServer::dispatch(const std::shared_ptr<Exchange>& exchange) {
    const std::string& path = exchange->request.path;
    auto route = std::find_if(routes_.begin(), routes_.end(),
                              [&](const auto& r) { return path.starts_with(r.first); });
    std::weak_ptr<Exchange> weak = exchange;
    Respond respond = [this, weak, alive = std::weak_ptr<bool>(alive_)](HttpResponse answer) {
        if (alive.expired()) return;
        auto e = weak.lock();
        if (!e || e->ended || e->answered) return;
        e->response = std::move(answer);
        e->answered = true;
        if (e->suspended) {
            e->suspended = false;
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
    timer_.cancel();
    events_.cancel(ignored);
    // The descriptor is MHD's own; it closes it.
    events_.release();
    peerEnds_.close();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    alive_.reset();
}

}  // namespace vzcamd::http
