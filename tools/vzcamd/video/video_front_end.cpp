#include "video_front_end.h"

#include "logging.h"
#include "server.h"

namespace vzcamd::video {

VideoFrontEnd::VideoFrontEnd(asio::io_context& loop, CameraAccess& camera, VideoSettings settings)
    : settings_(std::move(settings)),
      frames_(loop, camera, FrameSourceSettings{settings_.framesPerSecond}),
      jpeg_(loop, frames_, settings_.jpegQuality) {
    if (settings_.rtspListen) {
        RtspSettings rtsp;
        rtsp.address = settings_.rtspListen->address().to_string();
        rtsp.port = settings_.rtspListen->port();
        rtsp.framesPerSecond = settings_.framesPerSecond;
        rtsp.jpegQuality = settings_.jpegQuality;
        rtsp.users = settings_.users;
        rtsp.watchFrom = settings_.watchFrom;
        rtsp_ = std::make_unique<RtspServer>(loop, frames_, std::move(rtsp));
    }
}

VideoFrontEnd::~VideoFrontEnd() {
    stop();
}

bool VideoFrontEnd::start(std::string& error) {
    if (!rtsp_) return true;
    if (!rtsp_->start(error)) return false;
    logAt(LogLevel::info, "RTSP listening on ", rtspBase(), " (/live, /live.mjpeg; ",
          settings_.users.empty() ? "open for watching" : "digest sign-in", ")");
    return true;
}

void VideoFrontEnd::stop() {
    if (rtsp_) rtsp_->stop();
}

std::string VideoFrontEnd::rtspBase() const {
    if (!rtsp_ || rtsp_->boundPort() == 0) return {};
    const asio::ip::tcp::endpoint bound(settings_.rtspListen->address(), rtsp_->boundPort());
    return "rtsp://" + endpointText(bound);
}

}  // namespace vzcamd::video
