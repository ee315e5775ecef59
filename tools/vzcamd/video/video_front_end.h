// Everything vzcamd serves as video, built from its options: the one shared
// capture, the JPEG pictures of the HTTP side and, when asked for, the RTSP
// server. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vzcamd/access_policy.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/encoder_settings.h"
#include "vzcamd/http/http_digest.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/server_options.h"
#include "vzcamd/video/frame_source.h"
#include "vzcamd/video/jpeg_feed.h"
#include "vzcamd/video/rtsp_server.h"
#include "vzcamd/video/video_routes.h"
#include "vzcamd/video/webrtc_viewers.h"

namespace vzcamd {
struct FrontEndContext;
class FrontEnd;
}  // namespace vzcamd

namespace vzcamd::video {

// "video" in the front-end table, always there: the shared capture, the
// pictures on the HTTP server when there is one, RTSP with --rtsp-listen. It
// offers the context its RTSP address (rtspBase). Before "http" in the
// table, so that the HTTP server, whose streams hold the video's pictures,
// goes first.
std::unique_ptr<FrontEnd> makeVideoFrontEnd(FrontEndContext& context);

struct VideoSettings {
    // 0: the source's own (15 for the library's captures).
    int framesPerSecond = 0;
    // 0: the source's own.
    int width = 0;
    int height = 0;
    // A gst: capture source runs in vzcamd itself (gst_frame_source.h).
    bool ownPipeline = true;
    int jpegQuality = 80;
    std::optional<asio::ip::tcp::endpoint> rtspListen;
    // Who may watch, RTSP and the HTTP pictures alike; outlives the video.
    // Null: everybody, without a sign-in.
    const AccessPolicy* access = nullptr;
    std::chrono::milliseconds idleTimeout{30000};  // for RTSP viewers that stop reading
    RtspLimits rtspLimits;
    WebRtcLimits webrtc;
    // The descriptors every front end's connections share; null: unbounded.
    DescriptorShare* descriptors = nullptr;
    // The server's cameras by name on the RTSP server, each at /NAME/live;
    // a null source is this video's own camera.
    std::vector<RtspSettings::MoreCamera> moreRtspCameras;
};

// The store of the encoder's settings for this source (its own size and
// rate, and their halves and quarters) and encoder, read from the profile
// directory's file.
std::unique_ptr<EncoderSettingsStore> makeEncoderSettingsStore(const FrameSource& frames);

// The video's part of the server's options; access outlives the video.
VideoSettings videoSettingsFor(const ServerOptions& options, const AccessPolicy& access);

class VideoFrontEnd {
  public:
    VideoFrontEnd(asio::io_context& loop, CameraAccess& camera, VideoSettings settings);
    ~VideoFrontEnd();

    // Starts the RTSP server when one is asked for; false with error filled
    // when its address cannot be bound.
    bool start(std::string& error);
    void stop();

    // GET /snapshot.jpg, GET /stream.mjpeg and WHEP (/whep) on the HTTP
    // server, behind the watch gate: HTTP Digest with a users file, open
    // without one. The WebRTC viewers' host candidates are those of the
    // server's listening address.
    void addRoutes(http::HttpServer& server);
    // Puts another gate in place (the web page's session besides Digest);
    // before addRoutes.
    void setWatchGate(WatchGate gate) { gate_ = std::move(gate); }
    // The Digest check behind the default gate, for a gate that adds to it;
    // null without users.
    http::DigestAuthenticator* digest() { return digest_.get(); }
    // The default gate itself, for a gate that admits more besides.
    WatchGate defaultGate();

    FrameSource& frames() { return *frames_; }
    // The main stream's encoder settings, which RTSP's next /live encoder is
    // built from; null when /live passes the source's own H.264 on, which no
    // encoder touches.
    EncoderSettingsStore* encoderSettings() { return encoder_.get(); }

    JpegFeed& jpeg() { return jpeg_; }
    // Null while WebRTC is off (asked so, or webrtcbin is missing).
    WebRtcViewers* webrtc() { return webrtc_.get(); }
    // The RTSP server's bound port, 0 without one.
    uint16_t rtspPort() const;
    // "ADDRESS:PORT" and "rtsp://ADDRESS:PORT" as bound; empty without one.
    std::string rtspEndpointText() const;
    std::string rtspBase() const;

  private:
    asio::io_context& loop_;
    CameraAccess& camera_;
    VideoSettings settings_;
    std::unique_ptr<FrameSource> frames_;
    std::unique_ptr<EncoderSettingsStore> encoder_;  // outlives rtsp_
    JpegFeed jpeg_;
    std::unique_ptr<RtspServer> rtsp_;
    std::unique_ptr<WebRtcViewers> webrtc_;
    std::unique_ptr<http::DigestAuthenticator> digest_;
    WatchGate gate_;
};

}  // namespace vzcamd::video
