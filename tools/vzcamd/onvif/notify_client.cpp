/*
 * Checks a consumer's address and delivers one notification to it over HTTP. parseConsumerAddress
 * splits the address into the endpoint to connect to and the texts the request repeats. postNotify
 * then runs connect, write and read as a chain of callbacks against one timer, all sharing a Post
 * object. Whichever ends first, the chain or the timer, reports the result through Post::finish,
 * and what comes later is ignored.
 */
#include "vzcamd/onvif/notify_client.h"

#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <memory>

namespace vzcamd::onvif {

namespace {

// A status line is short; a consumer that sends more without a line end
// is not an HTTP server.
constexpr size_t LONGEST_STATUS_LINE = 1024;

// The state of one delivery. Each pending callback holds a shared_ptr to it, so it lives until the
// last of them has run and nobody else has to keep it.
struct Post : std::enable_shared_from_this<Post> {
    Post(asio::io_context& loop, std::function<void(bool)> done)
        : socket(loop), timer(loop), done(std::move(done)) {}

    void finish(bool delivered) {
        if (!done) return;
        // done is emptied before anything else happens, since closing the socket and cancelling
        // the timer make their pending callbacks run later, and those may call finish again. The
        // caller's function runs last, when the connection is already closed.
        auto once = std::move(done);
        done = nullptr;
        timer.cancel();
        asio::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        once(delivered);
    }

    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    std::string request;
    std::string answer;
    std::function<void(bool)> done;
};

bool isSuccess(std::string_view line) {
    // "HTTP/1.1 204 No Content"
    if (!line.starts_with("HTTP/1.")) return false;
    const size_t space = line.find(' ');
    // Three digits must follow the space: in "HTTP/1.1 204" the space is at 8, so at least 12
    // characters are needed.
    if (space == std::string_view::npos || line.size() < space + 4) return false;
    int status = 0;
    auto [end, err] = std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    // The end check refuses a number of fewer than three digits, such as "20 ", where parsing
    // stops early.
    return err == std::errc() && end == line.data() + space + 4 && status >= 200 && status < 300;
}

}  // namespace

std::optional<NotifyConsumer> parseConsumerAddress(std::string_view address, std::string& why) {
    constexpr std::string_view SCHEME = "http://";
    NotifyConsumer consumer;
    consumer.address = std::string(address);
    if (!address.starts_with(SCHEME)) {
        why = "the consumer's address is not an http:// address";
        return std::nullopt;
    }
    std::string_view rest = address.substr(SCHEME.size());
    const size_t slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes all of the rest.
    const std::string_view authority = rest.substr(0, slash);
    consumer.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view host = authority;
    std::string_view port;
    // The brackets keep the colons of an IPv6 address apart from the one before the port:
    // "[::1]:8080" gives host "::1" and port "8080". Other text after the bracket empties the
    // host, which is refused further down.
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            why = "the consumer's address has an unclosed [";
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (after.starts_with(":"))
            port = after.substr(1);
        else if (!after.empty())
            host = {};
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    asio::error_code ec;
    const asio::ip::address ip = asio::ip::make_address(std::string(host), ec);
    uint16_t portNumber = 80;
    if (!port.empty()) {
        auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        if (err != std::errc() || end != port.data() + port.size() || portNumber == 0) {
            why = "the consumer's address has no valid port";
            return std::nullopt;
        }
    }
    if (ec || host.empty()) {
        why = "the consumer's address must name an IP address (names are not looked up)";
        return std::nullopt;
    }
    // The path goes into the request line as it stands, where a space or a line end would break
    // the line apart.
    for (char c : consumer.path) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            why = "the consumer's address has a space or a control character";
            return std::nullopt;
        }
    }
    consumer.endpoint = asio::ip::tcp::endpoint(ip, portNumber);
    consumer.hostHeader = std::string(authority);
    return consumer;
}

void postNotify(asio::io_context& loop, const NotifyConsumer& to, std::string body,
                std::chrono::milliseconds timeout, std::function<void(bool delivered)> done) {
    auto post = std::make_shared<Post>(loop, std::move(done));
    post->request = "POST " + to.path + " HTTP/1.1\r\nHost: " + to.hostHeader +
                    "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    post->timer.expires_after(timeout);
    post->timer.async_wait([post](const asio::error_code& ec) {
        // A cancelled timer also calls back, but with an error, and must not count as a timeout.
        if (!ec) post->finish(false);
    });
    post->socket.async_connect(to.endpoint, [post](const asio::error_code& ec) {
        if (ec) return post->finish(false);
        // The buffer only refers to the request, so the text has to stay in the Post until the
        // write is done.
        asio::async_write(
            post->socket, asio::buffer(post->request), [post](const asio::error_code& ec, size_t) {
                if (ec) return post->finish(false);
                // The read fails once 1024 bytes hold no line end. It may also take in more than
                // the line, so only the first length bytes are judged.
                asio::async_read_until(
                    post->socket, asio::dynamic_buffer(post->answer, LONGEST_STATUS_LINE), "\r\n",
                    [post](const asio::error_code& ec, size_t length) {
                        if (ec) return post->finish(false);
                        post->finish(isSuccess(std::string_view(post->answer).substr(0, length)));
                    });
            });
    });
}

}  // namespace vzcamd::onvif
