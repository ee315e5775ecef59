// The control page's JSON API as a signed-in user, over plain loopback
// connections: what the server tests drive the page's requests with, without
// a browser.
#pragma once

#include <cstdint>
#include <string>

namespace vzcamd_test {

struct HttpAnswer {
    int status = 0;  // 0: no answer in time, or not HTTP
    std::string headers;
    std::string body;
};

// The answer in what a connection received up to its close: status 0 when
// it is not a whole HTTP/1.1 head.
HttpAnswer parseHttpAnswer(const std::string& received);

// One request on a connection of its own to the loopback port; the answer
// is read to the server's close, each wait bounded.
HttpAnswer httpRequest(uint16_t port, const std::string& method, const std::string& path,
                       const std::string& headers, const std::string& body);

class PageSession {
  public:
    // Signs in with the user's password; signedIn() tells whether it worked.
    PageSession(uint16_t port, const std::string& user, const std::string& password);
    bool signedIn() const { return !csrf_.empty(); }
    HttpAnswer get(const std::string& path) const;
    // A JSON body, with the session's cookie and its forgery token.
    HttpAnswer post(const std::string& path, const std::string& body) const;

  private:
    uint16_t port_;
    std::string cookie_;
    std::string csrf_;
};

}  // namespace vzcamd_test
