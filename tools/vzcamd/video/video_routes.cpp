#include "vzcamd/video/video_routes.h"

#include <asio/steady_timer.hpp>
#include <memory>
#include <optional>

#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"
#include "vzcamd/video/mjpeg_stream.h"

namespace vzcamd::video {

namespace {

// Both paths are exact: the server routes by prefix.
bool refusedAsNotFoundOrMethod(const http::HttpRequest& request, const char* path,
                               const http::Respond& respond) {
    // True means that the answer has been given and the caller must stop. A path such as
    // /snapshot.jpg/x arrives here by its prefix and gets 404; a POST to the exact path gets 405.
    if (request.path != path) {
        respond(http::textResponse(404, "not found\n"));
        return true;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        http::HttpResponse answer = http::textResponse(405, "only GET\n");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        respond(std::move(answer));
        return true;
    }
    return false;
}

// A camera without a capture device is still served for control; its
// pictures are refused at once with the reason rather than left to time out.
bool refusedWithoutVideo(const VideoRouteSettings& settings, const http::Respond& respond) {
    if (!settings.noVideo) return false;
    const std::string reason = settings.noVideo();
    if (reason.empty()) return false;
    http::HttpResponse answer = http::textResponse(503, "no video: " + reason + "\n");
    answer.headers.emplace_back("Retry-After", "30");
    respond(std::move(answer));
    return true;
}

// A snapshot's answer: the first of the picture and the time limit wins.
struct SnapshotWait {
    explicit SnapshotWait(asio::io_context& loop) : timer(loop) {}
    asio::steady_timer timer;
    http::Respond respond;
    bool answered = false;
    bool headOnly = false;
};

void answerSnapshot(const std::shared_ptr<SnapshotWait>& wait, const JpegImage& image) {
    if (wait->answered) return;
    wait->answered = true;
    wait->timer.cancel();
    http::HttpResponse answer;
    answer.contentType = "image/jpeg";
    // A HEAD keeps the body too: the HTTP server sends its length and
    // leaves it out, so Content-Length says what a GET would carry.
    answer.body.assign(image.bytes->begin(), image.bytes->end());
    if (!wait->headOnly) countUp(metrics().framesSentSnapshot);
    answer.headers.emplace_back("Cache-Control", "no-store");
    wait->respond(std::move(answer));
}

void serveSnapshot(asio::io_context& loop, JpegFeed& feed, const VideoRouteSettings& settings,
                   const http::HttpRequest& request, http::Respond respond) {
    auto wait = std::make_shared<SnapshotWait>(loop);
    wait->respond = std::move(respond);
    wait->headOnly = request.method == "HEAD";
    // The timer is armed before the image is asked for, so an image can cancel it however soon it
    // comes. With the default of 5000 ms, an image after 40 ms is sent and the timer ends with an
    // error code; with none by 5000 ms, the viewer gets 503.
    wait->timer.expires_after(settings.snapshotWait);
    wait->timer.async_wait([wait](const asio::error_code& ec) {
        if (ec || wait->answered) return;
        wait->answered = true;
        logAt(LogLevel::warn, "snapshot: no frame from the capture device in time");
        wait->respond(http::textResponse(503, "no frame from the capture device\n"));
    });
    feed.nextImage([wait](const JpegImage& image) { answerSnapshot(wait, image); });
}

void serveStream(JpegFeed& feed, const http::HttpRequest& request, http::Respond respond) {
    if (request.method == "HEAD") {
        http::HttpResponse answer;
        answer.contentType = mjpegContentType();
        respond(std::move(answer));
        return;
    }
    // The feed outlives no stream by contract, but a stream's end may come
    // from the HTTP server's own teardown after it: the token tells.
    auto id = std::make_shared<std::optional<JpegFeed::StreamId>>();
    std::weak_ptr<const bool> feedAlive = feed.lifetime();
    auto stream = std::make_shared<MjpegStream>([&feed, id, feedAlive, peer = request.peer] {
        gaugeDown(metrics().mjpegViewers);
        if (feedAlive.expired() || !*id) return;
        feed.removeStream(**id);
        logAt(LogLevel::info, "MJPEG viewer ", peer.to_string(), " left");
    });
    gaugeUp(metrics().mjpegViewers);
    std::weak_ptr<MjpegStream> weak = stream;
    *id = feed.addStream([weak](const JpegImage& image) {
        if (auto s = weak.lock()) s->offer(image);
    });
    logAt(LogLevel::info, "MJPEG viewer ", request.peer.to_string(), " joined (",
          feed.streamCount(), feed.streamCount() == 1 ? " viewer)" : " viewers)");
    http::HttpResponse answer;
    answer.contentType = mjpegContentType();
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.stream = std::move(stream);
    respond(std::move(answer));
}

}  // namespace

void addVideoRoutes(http::HttpServer& server, asio::io_context& loop, JpegFeed& feed,
                    WatchGate gate, VideoRouteSettings settings) {
    server.addRoute(SNAPSHOT_PATH, [&loop, &feed, gate, settings](const http::HttpRequest& request,
                                                                  http::Respond respond) {
        if (refusedAsNotFoundOrMethod(request, SNAPSHOT_PATH, respond)) return;
        if (!gate(request, respond)) return;
        if (refusedWithoutVideo(settings, respond)) return;
        serveSnapshot(loop, feed, settings, request, std::move(respond));
    });
    server.addRoute(MJPEG_PATH, [&feed, gate, settings](const http::HttpRequest& request,
                                                        http::Respond respond) {
        if (refusedAsNotFoundOrMethod(request, MJPEG_PATH, respond)) return;
        if (!gate(request, respond)) return;
        if (refusedWithoutVideo(settings, respond)) return;
        serveStream(feed, request, std::move(respond));
    });
}

}  // namespace vzcamd::video
