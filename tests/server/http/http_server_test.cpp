// The HTTP adapter on a real loopback socket: keep-alive, the body cap, a
// slow request timed out, heads refused for their framing or target,
// answers given later, streamed bodies and the address list.
#include "vzcamd/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <thread>

#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;
using namespace vzcamd::http;

// A blocking loopback client whose every wait is bounded.
class Client {
  public:
    // The descriptor belongs to this object from here on, and the destructor closes it.
    explicit Client(uint16_t port) : fd_(vz::test_support::connectLoopback(port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(const std::string& bytes) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test program. A partial send counts as failure and is not
        // continued.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads until the text holds `until` or the peer closes; false on time.
    bool readUntil(const std::string& until, std::string& text,
                   std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The text is searched before anything is read, so an earlier answer left in it could
        // match at once. Tests that send several requests on one connection clear it in between.
        while (text.find(until) == std::string::npos) {
            if (!readSome(text, deadline)) return false;
        }
        return true;
    }
    // True when the peer closes within the limit.
    bool closedWithin(std::chrono::milliseconds limit, std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readSome(text, deadline)) {
        }
        // readSome also returns false when time runs out, so only the flag tells a close from a
        // timeout.
        return closed_;
    }
    // Reports only what reads have noticed so far; a close that nobody has read yet does not show.
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

  private:
    bool readSome(std::string& text, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a millisecond counts as no time left. A negative
        // value must not reach poll(), which would then wait without limit.
        if (left <= 0ms || closed_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
};

// Counts down and ends: "tick 3", "tick 2", "tick 1", each when woken.
class TickStream : public HttpStream {
  public:
    ssize_t read(char* out, size_t max) override {
        // Zero means nothing to send yet, and the server has to wait for wake(). END is returned
        // only when the pending text is gone, so text pushed before end() is still delivered. With
        // max 4 and "tick 3\n" pending, 4 bytes go out and 3 stay for the next read.
        if (pending_.empty()) return ended_ ? END : 0;
        const size_t n = std::min(max, pending_.size());
        std::memcpy(out, pending_.data(), n);
        pending_.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    void push(std::string text) {
        // The text is added before wake(), because a reader woken too early would find nothing and
        // go back to waiting.
        pending_ += text;
        wake();
    }
    void end() {
        ended_ = true;
        wake();
    }

  private:
    std::string pending_;
    bool ended_ = false;
};

class HttpServerTest : public ::testing::Test {
  protected:
    void start(HttpSettings settings = {}) {
        // The cap is set here whatever the caller passed, and the oversized bodies below are
        // chosen to exceed it.
        settings.bodyCap = 1024;
        server_ = std::make_unique<HttpServer>(loop_, settings);
        // Echoes the method, path and body size, so "root POST /b 3" shows that the three body
        // bytes were counted to the right request. It also answers paths without a route of their
        // own, such as /a.
        server_->addRoute("/", [](const HttpRequest& r, Respond respond) {
            respond(textResponse(
                200, "root " + r.method + " " + r.path + " " + std::to_string(r.body.size())));
        });
        server_->addRoute("/later/", [this](const HttpRequest&, Respond respond) {
            // The wait handler shares ownership of the timer. A plain local timer would be
            // destroyed when the route returns, which cancels the wait.
            auto timer = std::make_shared<asio::steady_timer>(loop_, 50ms);
            timer->async_wait([timer, respond](const asio::error_code&) {
                respond(textResponse(202, "answered later"));
            });
        });
        server_->addRoute("/ticks", [this](const HttpRequest&, Respond respond) {
            auto stream = std::make_shared<TickStream>();
            HttpResponse response;
            response.stream = stream;
            respond(std::move(response));
            auto timer = std::make_shared<asio::steady_timer>(loop_);
            // Three waits push ticks 3, 2 and 1, and a fourth finds zero and ends the stream,
            // about 80 ms after the start.
            auto left = std::make_shared<int>(3);
            // The function captures the pointer that owns it, which keeps it alive between waits
            // after the route has returned.
            auto step = std::make_shared<std::function<void()>>();
            *step = [timer, stream, left, step] {
                timer->expires_after(20ms);
                timer->async_wait([timer, stream, left, step](const asio::error_code&) {
                    if (*left == 0) {
                        stream->end();
                        *step = nullptr;  // ends the cycle of owners
                        return;
                    }
                    stream->push("tick " + std::to_string((*left)--) + "\n");
                    (*step)();
                });
            };
            (*step)();
        });
        std::string error;
        ASSERT_TRUE(server_->listen({asio::ip::make_address("127.0.0.1"), 0}, error)) << error;
        // The port chosen by the kernel is read before the loop thread starts, so nothing else
        // uses the server at that moment.
        port_ = server_->boundEndpoint().port();
        thread_ = std::thread([this] { loop_.run(); });
    }
    void TearDown() override {
        // Shutdown runs on the loop thread, where the connections are handled, and the guard is
        // released after it so that run() can return. The join comes before the fixture destroys
        // the server.
        asio::post(loop_, [this] {
            server_->shutdown();
            work_.reset();
        });
        if (thread_.joinable()) thread_.join();
    }

    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
};

TEST_F(HttpServerTest, KeepAliveServesRequestsInTurnOnOneConnection) {
    start();
    Client client(port_);
    std::string text;
    ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(client.readUntil("root GET /a 0", text)) << text;
    EXPECT_NE(text.find("HTTP/1.1 200"), std::string::npos);
    text.clear();
    // This answer comes from a timer after the route has returned, and the connection must still
    // be usable for the request that follows.
    ASSERT_TRUE(client.send("POST /later/x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
    ASSERT_TRUE(client.readUntil("answered later", text)) << text;
    EXPECT_NE(text.find("HTTP/1.1 202"), std::string::npos);
    text.clear();
    ASSERT_TRUE(client.send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
    ASSERT_TRUE(client.readUntil("root POST /b 3", text)) << text;
    EXPECT_FALSE(client.closed());
}

struct BodyCase {
    const char* name;
    std::string request;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from HttpServerTest.
class OversizedBody : public HttpServerTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(OversizedBody, RefusedWith413AndClosed) {
    start();
    Client client(port_);
    ASSERT_TRUE(client.send(GetParam().request));
    std::string text;
    EXPECT_TRUE(client.closedWithin(10s, text)) << text;
    EXPECT_NE(text.find("HTTP/1.1 413"), std::string::npos) << text;
}

// The cap is 1024 bytes. The first case declares 2000, so its headers alone give it away. The
// second declares no total: its first chunk, hex 400, is exactly 1024 bytes and still fits, and
// the next, hex 10, brings the sum to 1040.
INSTANTIATE_TEST_SUITE_P(
    Table, OversizedBody,
    ::testing::Values(BodyCase{"declared",
                               "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" +
                                   std::string(2000, 'a')},
                      BodyCase{"chunked",
                               "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "400\r\n" +
                                   std::string(1024, 'a') + "\r\n10\r\n" + std::string(16, 'b') +
                                   "\r\n0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpServerTest, SlowRequestIsTimedOut) {
    HttpSettings settings;
    settings.connectionTimeout = 1s;
    start(settings);
    Client client(port_);
    // The blank line that ends the headers is missing, so the request never becomes whole and the
    // route must not run.
    ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nHost: x\r\n"));
    std::string text;
    EXPECT_TRUE(client.closedWithin(15s, text));
    EXPECT_EQ(text.find("root"), std::string::npos);
}

class HalfClose : public HttpServerTest, public ::testing::WithParamInterface<const char*> {};

// A client that ends its side with its request gets the answer and the
// close, long before the idle timeout would end the connection.
TEST_P(HalfClose, AnsweredThenClosed) {
    HttpSettings settings;
    settings.connectionTimeout = 120s;
    start(settings);
    // Whether the server sees the request and the end of input together or one after the other
    // depends on timing, so the exchange is repeated on fresh connections.
    for (int i = 0; i < 5; ++i) {
        Client client(port_);
        ASSERT_TRUE(client.send(std::string("GET ") + GetParam() + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        ::shutdown(client.fd(), SHUT_WR);
        std::string text;
        EXPECT_TRUE(client.closedWithin(20s, text)) << text;
        // The shortened status matches both the 200 for /now, which falls to the root route, and
        // the 202 for /later/x.
        EXPECT_NE(text.find("HTTP/1.1 20"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, HalfClose, ::testing::Values("/now", "/later/x"),
                         [](const auto& info) {
                             // Test names may not contain slashes, so the paths themselves cannot
                             // serve; index 0 is /now.
                             return std::string(info.index == 0 ? "atOnce" : "later");
                         });

class HalfCloseMidRequest : public HttpServerTest,
                            public ::testing::WithParamInterface<BodyCase> {};

// A client that ends its side before its request is whole can send no more
// of it: the connection is dropped at once, not at the idle timeout.
TEST_P(HalfCloseMidRequest, DroppedWithoutAnswer) {
    HttpSettings settings;
    // The client waits 20 seconds at most, so a close it sees cannot come from this timeout.
    settings.connectionTimeout = 120s;
    start(settings);
    for (int i = 0; i < 5; ++i) {
        Client client(port_);
        ASSERT_TRUE(client.send(GetParam().request));
        ::shutdown(client.fd(), SHUT_WR);
        std::string text;
        EXPECT_TRUE(client.closedWithin(20s, text)) << text;
        // The unfinished request is on /b; a whole one before it is answered.
        EXPECT_EQ(text.find(" /b "), std::string::npos) << text;
    }
}

// The input breaks off in the request line, in the headers, after 3 of 10 body bytes, and in a
// second request behind a whole one. An answer to /b would contain "root GET /b 0" or its POST
// form, which is why the test looks for the path between blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, HalfCloseMidRequest,
    ::testing::Values(
        BodyCase{"requestLine", "GET /b HTT"},
        BodyCase{"headers", "GET /b HTTP/1.1\r\nHost: x\r\n"},
        BodyCase{"body", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
        BodyCase{"afterAnAnswer", "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHo"}),
    [](const auto& info) { return std::string(info.param.name); });

// A request whose framing two readers could take two ways is answered once
// and the connection closed, so that nothing after it is read as a request
// of its own; the routes never see it.
struct FramingCase {
    const char* name;
    std::string request;
    const char* status;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class AmbiguousFraming : public HttpServerTest,
                         public ::testing::WithParamInterface<FramingCase> {};

TEST_P(AmbiguousFraming, RefusedOnceAndClosed) {
    start();
    Client client(port_);
    ASSERT_TRUE(client.send(GetParam().request));
    std::string text;
    EXPECT_TRUE(client.closedWithin(10s, text)) << text;
    EXPECT_EQ(text.rfind(std::string("HTTP/1.1 ") + GetParam().status, 0), 0u) << text;
    EXPECT_EQ(text.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << text;
    EXPECT_EQ(text.find("root"), std::string::npos) << text;
}

const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, AmbiguousFraming,
    ::testing::Values(
        FramingCase{"lengthThenChunked",
                    "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                        smuggled,
                    "400"},
        FramingCase{"chunkedThenLength",
                    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 5\r\n\r\n0\r\n\r\n" +
                        smuggled,
                    "400"},
        FramingCase{"twoLengthsOnAPost",
                    "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: " +
                        std::to_string(3 + smuggled.size()) + "\r\n\r\nabc" + smuggled,
                    "400"},
        FramingCase{"twoLengthsOnAGet",
                    "GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
                        std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
                    "400"},
        FramingCase{"unknownCoding",
                    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n"
                    "Content-Length: 5\r\n\r\n0\r\n\r\n" +
                        smuggled,
                    "501"},
        FramingCase{"unknownCodingBeforeChunked",
                    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                    "0\r\n\r\n" +
                        smuggled,
                    "501"},
        FramingCase{"chunkedNotLast",
                    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
                    "0\r\n\r\n" +
                        smuggled,
                    "400"},
        FramingCase{"chunkedTwice",
                    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                        smuggled,
                    "400"},
        FramingCase{"codingOnHttp10",
                    "POST /a HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "0\r\n\r\n" +
                        smuggled,
                    "400"}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests the routes must not see, answered 400: a target cut short by a
// decoded NUL would name another file than the one asked for.
class RefusedHead : public HttpServerTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(RefusedHead, AnsweredWithoutARoute) {
    start();
    Client client(port_);
    ASSERT_TRUE(client.send(GetParam().request));
    std::string text;
    ASSERT_TRUE(client.readUntil("\r\n\r\n", text)) << text;
    EXPECT_EQ(text.rfind(std::string("HTTP/1.1 ") + GetParam().status, 0), 0u) << text;
    client.closedWithin(2s, text);
    EXPECT_EQ(text.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << text;
    EXPECT_EQ(text.find("root"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedHead,
    ::testing::Values(
        FramingCase{"noHost", "GET /a HTTP/1.1\r\n\r\n", "400"},
        FramingCase{"twoHosts", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "400"},
        FramingCase{"nulInPath", "GET /app.js%00xyz HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        FramingCase{"nulInQuery", "GET /a?n=b%00c HTTP/1.1\r\nHost: x\r\n\r\n", "400"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a client may send and must still be served, one after another on
// one connection.
TEST_F(HttpServerTest, PlainFramingIsStillServed) {
    start();
    Client client(port_);
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {
        {"POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "root POST /len 3"},
        {"POST /same HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
         "root POST /same 2"},
        {"POST /chunk HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         "root POST /chunk 3"},
        {"GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "root GET /old 0"},
        {"GET /pct%41 HTTP/1.1\r\nHost: x\r\n\r\n", "root GET /pctA 0"},
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_TRUE(client.send(c.request));
        ASSERT_TRUE(client.readUntil(c.answer, text)) << c.request << "\n" << text;
        EXPECT_EQ(text.rfind("HTTP/1.", 0), 0u) << text;
        EXPECT_NE(text.find(" 200 "), std::string::npos) << text;
    }
    EXPECT_FALSE(client.closed());
}

TEST_F(HttpServerTest, StreamedBodyArrivesAsItIsWoken) {
    start();
    Client client(port_);
    ASSERT_TRUE(client.send("GET /ticks HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string text;
    // A chunk of length zero ends a chunked body, so waiting for it collects the whole stream.
    ASSERT_TRUE(client.readUntil("\r\n0\r\n\r\n", text)) << text;
    EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos) << text;
    const size_t three = text.find("tick 3");
    const size_t one = text.find("tick 1");
    ASSERT_NE(three, std::string::npos);
    ASSERT_NE(one, std::string::npos);
    EXPECT_LT(three, one);
}

TEST_F(HttpServerTest, AddressOutsideWatchListIsRefused) {
    HttpSettings settings;
    std::string error;
    ASSERT_TRUE(vzcamd::parseAddressFilter("10.0.0.0/8", settings.watchFrom, error));
    start(settings);
    Client client(port_);
    // The result is not checked, because the server may already have closed the connection when
    // the request is sent.
    client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string text;
    EXPECT_TRUE(client.closedWithin(10s, text));
    EXPECT_EQ(text.find("root"), std::string::npos);
}

TEST_F(HttpServerTest, ShutdownEndsAWaitingAnswer) {
    start();
    // The /later/ answer comes after 50 ms; shutting down first must not
    // hang or crash.
    Client client(port_);
    ASSERT_TRUE(client.send("GET /later/x HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string text;
    std::this_thread::yield();
    // TearDown calls shutdown() again, so a second call has to be harmless. The loop keeps running
    // in between, and the timer of /later/ may still call respond for a connection that is gone.
    asio::post(loop_, [this] { server_->shutdown(); });
    // Only the close is required, since the answer may or may not get out before the shutdown.
    EXPECT_TRUE(client.closedWithin(10s, text));
}

}  // namespace
