#include "tests/server/page_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vzcamd_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

HttpAnswer httpRequest(uint16_t port, const std::string& method, const std::string& path,
                       const std::string& headers, const std::string& body) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connection: close makes the server end the connection, which is how the read loop learns
    // that the answer is complete. The caller's headers must be empty or whole lines each ending
    // in CRLF, since Content-Length follows them directly.
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string received;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + 20s;
        char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted wait goes back to the deadline check, so the loop can
            // outlast the 20 seconds by about one wait.
            if (poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return parseHttpAnswer(received);
}

HttpAnswer parseHttpAnswer(const std::string& received) {
    HttpAnswer answer;
    const size_t end = received.find("\r\n\r\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (received.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
    // The prefix is 9 characters long and atoi stops at the space after the number: "HTTP/1.1 200
    // OK" gives 200.
    answer.status = std::atoi(received.c_str() + 9);
    answer.headers = received.substr(0, end);
    answer.body = received.substr(end + 4);
    return answer;
}

PageSession::PageSession(uint16_t port, const std::string& user, const std::string& password)
    : port_(port) {
    const HttpAnswer login =
        httpRequest(port, "POST", "/api/login", "Content-Type: application/json\r\n",
                    "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}");
    const size_t cookie = login.headers.find("vzcam_session=");
    const size_t csrf = login.body.find("\"csrf\":\"");
    // Returning early leaves csrf_ empty, which is what signedIn() tests.
    if (login.status != 200 || cookie == std::string::npos || csrf == std::string::npos) return;
    // Keeps the name and value up to the first attribute, so "vzcam_session=abc; Path=/" becomes
    // "vzcam_session=abc", ready to send back.
    cookie_ = login.headers.substr(cookie, login.headers.find(';', cookie) - cookie);
    const size_t from = csrf + 8;
    csrf_ = login.body.substr(from, login.body.find('"', from) - from);
}

HttpAnswer PageSession::get(const std::string& path) const {
    return httpRequest(port_, "GET", path, "Cookie: " + cookie_ + "\r\n", "");
}

HttpAnswer PageSession::post(const std::string& path, const std::string& body) const {
    return httpRequest(port_, "POST", path,
                       "Cookie: " + cookie_ + "\r\nX-CSRF-Token: " + csrf_ +
                           "\r\nContent-Type: application/json\r\n",
                       body);
}

}  // namespace vzcamd_test
