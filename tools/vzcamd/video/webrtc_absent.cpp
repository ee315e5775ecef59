// The WebRTC viewers of a build without webrtcbin's library or libnice:
// none, and the endpoint says why.
#include "vzcamd/video/webrtc_viewers.h"

namespace vzcamd::video {

struct WebRtcFan {};
struct WebRtcViewers::Viewer {};

std::string webRtcUnavailableReason() {
    return "built without GStreamer's WebRTC library or libnice";
}

WebRtcViewers::WebRtcViewers(asio::io_context& loop, FrameSource& frames, WebRtcSettings settings)
    : loop_(loop), frames_(frames), settings_(std::move(settings)), reportWatch_(loop) {}
WebRtcViewers::~WebRtcViewers() = default;
void WebRtcViewers::offer(const asio::ip::address&, const std::string&,
                          std::function<void(WebRtcAnswer)> done) {
    done(WebRtcAnswer{503, webRtcUnavailableReason() + "\n", {}});
}
bool WebRtcViewers::addCandidates(const std::string&, const std::string&) {
    return false;
}
bool WebRtcViewers::remove(std::string, const char*) {
    return false;
}
void WebRtcViewers::stop() {}
size_t WebRtcViewers::playingCount() const {
    return 0;
}

}  // namespace vzcamd::video
