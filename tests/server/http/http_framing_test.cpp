// The running vzcamd's HTTP side against requests whose framing or target a
// hostile client bends: raw bytes on a loopback socket, the answer read until
// the server closes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/server/server_process.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;
using vzcamd_test::ServerProcess;

// Everything the server sends until it closes, or until the limit.
std::string exchange(uint16_t port, const std::string& request, bool& closed) {
    const int fd = vz::test_support::connectLoopback(port);
    std::string text;
    closed = false;
    if (fd < 0) return text;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
        } else {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

size_t answers(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos;
         at = text.find("HTTP/1.1 ", at + 1)) {
        ++count;
    }
    return count;
}

const std::string smuggled = "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n";

struct Case {
    const char* name;
    std::string request;
    const char* status;
};

TEST(HttpFraming, TheServerAnswersOnceAndServesNothingItWasNotAskedFor) {
    ServerProcess server({"--http-listen", "127.0.0.1:0"}, {}, 120s);
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    // The page's script is what a cut or smuggled request would reach.
    bool closed = false;
    const std::string script = exchange(
        server.httpPort(), "GET /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", closed);
    ASSERT_EQ(script.rfind("HTTP/1.1 200", 0), 0u) << script;
    const std::string scriptType = "javascript";
    ASSERT_NE(script.find(scriptType), std::string::npos) << script;

    const Case cases[] = {
        {"lengthThenChunked",
         "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             smuggled,
         "400"},
        {"chunkedThenLength",
         "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n\r\n0\r\n\r\n" +
             smuggled,
         "400"},
        {"twoLengthsOnAPost",
         "POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: " +
             std::to_string(2 + smuggled.size()) + "\r\n\r\n{}" + smuggled,
         "400"},
        {"twoLengthsOnAGet",
         "GET /status HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "400"},
        {"unknownCoding",
         "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n"
         "Content-Length: 5\r\n\r\n0\r\n\r\n" +
             smuggled,
         "501"},
        {"chunkedNotLast",
         "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
         "0\r\n\r\n" +
             smuggled,
         "400"},
        {"noHost", "GET /app.js HTTP/1.1\r\n\r\n", "400"},
        {"nulInPath", "GET /app.js%00xyz HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        const std::string text = exchange(server.httpPort(), c.request, closed);
        EXPECT_TRUE(closed) << c.name << ": " << text;
        EXPECT_EQ(text.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.name << ": " << text;
        EXPECT_EQ(answers(text), 1u) << c.name << ": " << text;
        EXPECT_EQ(text.find(scriptType), std::string::npos) << c.name << ": " << text;
    }
}

}  // namespace
