// Everything vzcamd serves as video, built from its options: the one shared
// capture, the JPEG pictures of the HTTP side and, when asked for, the RTSP
// server. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>

#include "camera_access.h"
#include "frame_source.h"
#include "jpeg_feed.h"
#include "rtsp_server.h"

namespace vzcamd::video {

struct VideoSettings {
    int framesPerSecond = 15;
    int jpegQuality = 80;
    std::optional<asio::ip::tcp::endpoint> rtspListen;
    std::vector<RtspCredential> users;  // empty: open for watching
    AddressFilter watchFrom;
};

class VideoFrontEnd {
  public:
    VideoFrontEnd(asio::io_context& loop, CameraAccess& camera, VideoSettings settings);
    ~VideoFrontEnd();

    // Starts the RTSP server when one is asked for; false with error filled
    // when its address cannot be bound.
    bool start(std::string& error);
    void stop();

    FrameSource& frames() { return frames_; }
    JpegFeed& jpeg() { return jpeg_; }
    // "rtsp://ADDRESS:PORT" as bound, empty without an RTSP server.
    std::string rtspBase() const;

  private:
    VideoSettings settings_;
    FrameSource frames_;
    JpegFeed jpeg_;
    std::unique_ptr<RtspServer> rtsp_;
};

}  // namespace vzcamd::video
