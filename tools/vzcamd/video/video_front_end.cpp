#include "video_front_end.h"

#include "logging.h"
#include "server.h"

namespace vzcamd::video {

namespace {

// The realm of the video's Digest challenges, RTSP and HTTP alike.
constexpr const char* REALM = "vzcamd";

bool haveUsers(const VideoSettings& settings) {
    return settings.users && !settings.users->empty();
}

}  // namespace

VideoSettings videoSettingsFor(const ServerOptions& options, const UserList& users) {
    VideoSettings settings;
    settings.framesPerSecond = options.videoRate;
    settings.jpegQuality = options.jpegQuality;
    settings.rtspListen = options.rtspListen;
    settings.users = &users;
    settings.watchFrom = options.server.watchFrom;
    settings.idleTimeout = options.server.idleTimeout;
    return settings;
}

VideoFrontEnd::VideoFrontEnd(asio::io_context& loop, CameraAccess& camera, VideoSettings settings)
    : loop_(loop),
      settings_(std::move(settings)),
      frames_(loop, camera, FrameSourceSettings{settings_.framesPerSecond}),
      jpeg_(loop, frames_, settings_.jpegQuality) {
    if (settings_.rtspListen) {
        RtspSettings rtsp;
        rtsp.address = settings_.rtspListen->address().to_string();
        rtsp.port = settings_.rtspListen->port();
        rtsp.framesPerSecond = settings_.framesPerSecond;
        rtsp.jpegQuality = settings_.jpegQuality;
        if (haveUsers(settings_)) {
            for (const UserEntry& user : settings_.users->entries()) {
                rtsp.users.push_back({user.name, user.password});
            }
        }
        rtsp.watchFrom = settings_.watchFrom;
        rtsp.idleTimeout = settings_.idleTimeout;
        rtsp_ = std::make_unique<RtspServer>(loop, frames_, std::move(rtsp));
    }
    if (haveUsers(settings_)) {
        digest_ = std::make_unique<http::DigestAuthenticator>(*settings_.users, REALM);
    }
    gate_ = defaultGate();
}

WatchGate VideoFrontEnd::defaultGate() {
    http::DigestAuthenticator* digest = digest_.get();
    return [digest](const http::HttpRequest& request, const http::Respond& respond) {
        if (!digest) return true;  // no users file: open for watching
        const http::DigestOutcome outcome = digest->check(request);
        if (outcome.user) return true;
        respond(digest->unauthorized(outcome.stale));
        return false;
    };
}

void VideoFrontEnd::addRoutes(http::HttpServer& server) {
    addVideoRoutes(server, loop_, jpeg_, gate_);
}

VideoFrontEnd::~VideoFrontEnd() {
    stop();
}

bool VideoFrontEnd::start(std::string& error) {
    if (!rtsp_) return true;
    if (!rtsp_->start(error)) return false;
    logAt(LogLevel::info, "RTSP listening on ", rtspBase(), " (/live, /live.mjpeg; ",
          haveUsers(settings_) ? "Digest sign-in" : "open for watching", ")");
    return true;
}

void VideoFrontEnd::stop() {
    if (rtsp_) rtsp_->stop();
}

uint16_t VideoFrontEnd::rtspPort() const {
    return rtsp_ ? rtsp_->boundPort() : 0;
}

std::string VideoFrontEnd::rtspEndpointText() const {
    if (rtspPort() == 0) return {};
    return endpointText(asio::ip::tcp::endpoint(settings_.rtspListen->address(), rtspPort()));
}

std::string VideoFrontEnd::rtspBase() const {
    return rtspPort() == 0 ? std::string() : "rtsp://" + rtspEndpointText();
}

}  // namespace vzcamd::video
