// The HTTP side of the live video: GET /snapshot.jpg and GET /stream.mjpeg
// on the server of --http-listen. Event loop only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "vzcamd/http/http_server.h"
#include "vzcamd/http/http_types.h"
#include "vzcamd/video/jpeg_feed.h"

namespace vzcamd::video {

constexpr const char* SNAPSHOT_PATH = "/snapshot.jpg";
constexpr const char* MJPEG_PATH = "/stream.mjpeg";

// Whether a request may watch. When it may not, the gate answers it itself
// (401 with a challenge) and returns false. The web page may put its own in
// place (a session cookie besides Digest).
using WatchGate = std::function<bool(const http::HttpRequest&, const http::Respond&)>;

struct VideoRouteSettings {
    // How long a snapshot waits for a frame before it is answered 503.
    std::chrono::milliseconds snapshotWait{5000};
    // Why the camera gives no pictures, empty when it does: the pictures are
    // then answered 503 with it at once. Null: always pictures.
    std::function<std::string()> noVideo;
};

void addVideoRoutes(http::HttpServer& server, asio::io_context& loop, JpegFeed& feed,
                    WatchGate gate, VideoRouteSettings settings = {});

}  // namespace vzcamd::video
