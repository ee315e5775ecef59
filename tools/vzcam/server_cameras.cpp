/*
 * Fetches a list of cameras over a hand-written HTTP GET and prints it as text or JSON. httpGet
 * splits the address, connects, sends and reads to the end of the stream, handing back an error
 * text or a filled HttpReply. runServerCameraList then checks the transport, the HTTP status and
 * the JSON shape in that order, and prints only once all three have passed. Each failure is
 * reported through printToolFailure and gives exit status 1.
 */
#include "vzcam/server_cameras.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "vzcam/output_format.h"
#include "vzcam/text_escaping.h"

namespace vzcam_cli {

namespace {

using nlohmann::json;

// More than any list of cameras: a peer that sends more is not vzcamd.
constexpr size_t REPLY_LIMIT = size_t{1} << 20;
constexpr std::chrono::seconds REPLY_WAIT{5};

struct HttpReply {
    int status = 0;
    std::string body;
};

// HOST:PORT, [V6]:PORT; false when there is no port.
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
    // The last colon is the separator because an IPv6 address holds colons of its own:
    // "[::1]:8080" splits into "[::1]" and "8080".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // getaddrinfo takes an IPv6 address without its brackets. "[]" ends up empty and is refused
    // below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return !host.empty();
}

// Owns one descriptor and closes it on every way out of httpGet. Copying is deleted because two
// owners would close the same number twice.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// One GET over HTTP/1.0, the connection closed by the server after its
// answer; the whole exchange within REPLY_WAIT. Empty error on success.
std::string httpGet(const std::string& server, const std::string& path, HttpReply& reply) {
    std::string host;
    std::string port;
    if (!splitHostPort(server, host, port)) return "--server " + server + ": not HOST:PORT";
    addrinfo hints{};
    // The family stays unspecified, so IPv4 and IPv6 addresses are both candidates; the socket
    // type keeps an address from being returned once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int err = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); err != 0) {
        return "cannot resolve " + server + ": " + gai_strerror(err);
    }
    // Used as it stands when no socket could even be created; otherwise the last failed connect
    // replaces it.
    std::string problem = "cannot connect to " + server;
    int fd = -1;
    // Addresses are tried in the resolver's order until one connects, which leaves fd at 0 or
    // above and ends the loop.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            // The error text is built before close, which may change errno.
            problem = "cannot connect to " + server + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return problem;
    Socket socket(fd);
    // HTTP/1.0 with "Connection: close" lets the end of the stream mark the end of the body, so no
    // length or chunked coding has to be parsed.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + server +
                                "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the peer has closed into an error return; otherwise SIGPIPE
    // would end the program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return "cannot send to " + server + ": " + std::strerror(errno);
    }
    // One deadline covers all the reads, so a peer that sends a few bytes at a time cannot renew
    // the wait with each chunk.
    const auto deadline = std::chrono::steady_clock::now() + REPLY_WAIT;
    std::string answer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        // The time left is tested before poll because a negative timeout would make it wait
        // without limit.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return server + " did not answer within " + std::to_string(REPLY_WAIT.count()) + " s";
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) return "cannot read from " + server + ": " + std::strerror(errno);
        if (n == 0) break;
        answer.append(chunk, static_cast<size_t>(n));
        // Tested after each append, so the buffer passes the limit by at most one 4096-byte chunk.
        if (answer.size() > REPLY_LIMIT) return server + " answered more than any camera list";
    }
    const size_t headEnd = answer.find("\r\n\r\n");
    int status = 0;
    // "%*d" reads the minor version without storing or counting it, so "HTTP/1.1 200 OK" yields
    // one conversion and status 200.
    if (answer.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos ||
        std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1) {
        return server + " did not answer over HTTP";
    }
    reply.status = status;
    // The 4 skips the blank line's "\r\n\r\n", leaving the body alone.
    reply.body = answer.substr(headEnd + 4);
    return {};
}

std::string humanList(const std::string& server, const json& cameras) {
    std::ostringstream out;
    out << "Cameras of " << printableText(server) << ":\n";
    for (const json& camera : cameras) {
        // A missing key shows as "?". The text comes from the server, so it goes through
        // printableText before reaching the terminal.
        out << "\t" << printableText(camera.value("name", "?")) << " ("
            << printableText(camera.value("kind", "?"))
            << "): " << printableText(camera.value("state", "?"));
        for (const char* front : {"listen", "visca-tcp", "visca-ip", "rtsp"}) {
            if (camera.contains(front) && camera.at(front).is_string()) {
                out << ", " << front << " " << printableText(camera.at(front).get<std::string>());
            }
        }
        // A camera that does not mention video counts as having it; only an explicit false is
        // noted.
        if (camera.value("video", true) == false) out << ", no video";
        out << "\n";
    }
    return out.str();
}

}  // namespace

int runServerCameraList(const std::string& server, bool json) {
    HttpReply reply;
    if (const std::string problem = httpGet(server, "/api/cameras", reply); !problem.empty()) {
        printToolFailure("list", problem, json);
        return 1;
    }
    if (reply.status == 404) {
        printToolFailure("list",
                         "the server at " + server +
                             " does not list its cameras (HTTP 404): a vzcamd of one camera "
                             "from before several were served, or not vzcamd's HTTP port",
                         json);
        return 1;
    }
    if (reply.status != 200) {
        printToolFailure("list",
                         "the server at " + server + " answered HTTP " +
                             std::to_string(reply.status) + " for its cameras",
                         json);
        return 1;
    }
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // turns into an ordinary failure.
    const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    // contains is false for anything but an object, so at is reached only when the key exists.
    if (body.is_discarded() || !body.contains("cameras") || !body.at("cameras").is_array()) {
        printToolFailure("list", "the server at " + server + " sent no camera list", json);
        return 1;
    }
    if (json) {
        printResult({{"command", "list"}, {"server", server}, {"cameras", body.at("cameras")}},
                    true);
    } else {
        const std::string text = humanList(server, body.at("cameras"));
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace vzcam_cli
