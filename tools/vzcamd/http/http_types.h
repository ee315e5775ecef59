// What a front end sees of one HTTP request and gives back as its answer.
// Front ends register handlers by path prefix on the HttpServer; everything
// here lives on the server's event loop.
#pragma once

#include <sys/types.h>

#include <asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vzcamd::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the URL's path, without the query
    HeaderList headers;  // names as the client sent them
    HeaderList query;    // decoded query arguments, in order
    std::string body;    // at most the server's body cap
    asio::ip::address peer;

    // The first header of that name (case-insensitive), or null.
    const std::string* header(std::string_view name) const;
    // The first query argument of that name, or null.
    const std::string* queryValue(std::string_view name) const;
};

// A body produced a piece at a time (MJPEG, server-sent events). read runs
// on the event loop each time the connection can take more bytes.
class HttpStream {
  public:
    // read's answer when the stream has ended.
    static constexpr ssize_t END = -1;

    virtual ~HttpStream() = default;
    // Copies up to max bytes into out and returns how many. 0 means nothing
    // is ready: the connection waits, costing nothing, until wake() runs.
    virtual ssize_t read(char* out, size_t max) = 0;
    // Called by the producer (on the event loop) when bytes are ready again.
    void wake() {
        if (waker_) waker_();
    }
    // Set by the server while the connection waits.
    void setWaker(std::function<void()> waker) { waker_ = std::move(waker); }

  private:
    std::function<void()> waker_;
};

struct HttpResponse {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    HeaderList headers;  // extra headers: WWW-Authenticate, Cache-Control, ...
    // When set, the body comes from the stream (chunked) and body is unused.
    std::shared_ptr<HttpStream> stream;
};

// Runs once per request, on the event loop, now or later.
using Respond = std::function<void(HttpResponse)>;
using HttpHandler = std::function<void(const HttpRequest& request, Respond respond)>;

HttpResponse textResponse(unsigned status, std::string text);

}  // namespace vzcamd::http
