// The RTSP side of vzcamd: gst-rtsp-server on a thread of its own with its
// own GLib main context, so that neither its clients nor its encoders ever
// hold up the event loop. Two mount points, /live (H.264) and /live.mjpeg,
// each one shared media: one encoder per stream however many watch it, fed
// through an appsrc from the frame source while the media is prepared.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vzcamd/access_policy.h"
#include "vzcamd/descriptor_limit.h"
#include "vzcamd/encoder_settings.h"
#include "vzcamd/video/frame_source.h"

typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;

namespace vzcamd::video {

struct RtspSettings {
    std::string address = "127.0.0.1";
    uint16_t port = 8554;  // 0: a free port
    int framesPerSecond = 15;
    // The frame source's size.
    int width = 640;
    int height = 480;
    int jpegQuality = 80;
    // The source's own H.264 caps when /live sends its units on as they
    // are; empty: /live encodes the frames.
    std::string h264Units;
    // Likewise the source's own JPEG caps for /live.mjpeg.
    std::string jpegUnits;
    // Who may connect and who signs in (Digest, the users whose level may
    // watch), when the policy asks for a sign-in; null: everybody, without
    // one. Read on the RTSP thread too: the policy never changes.
    const AccessPolicy* access = nullptr;
    // Sessions at once, so that a flood of SETUPs cannot take every port.
    unsigned maxSessions = 256;
    // Connections at once, and from one address; those beyond are closed
    // as they are accepted. Each also takes a descriptor of the share every
    // front end draws on, when there is one.
    size_t maxConnections = 256;
    size_t maxPerAddress = 64;
    DescriptorShare* descriptors = nullptr;
    // A TCP viewer whose connection takes none of the data waiting for it
    // for this long is closed (--idle-timeout).
    std::chrono::milliseconds idleTimeout{30000};
    // Why the camera gives no pictures, empty when it does; asked on the
    // RTSP threads at each DESCRIBE, which is answered 503 with it. Null:
    // always pictures.
    std::function<std::string()> noVideo;
    // The H.264 encoder's settings, which /live's next encoder is built
    // from; null: the defaults.
    EncoderSettingsStore* encoder = nullptr;
    // The server's cameras by name, each at PREFIX/live and
    // PREFIX/live.mjpeg ("/hall"), its source used on the loop alone and its
    // noVideo as the first camera's.
    struct MoreCamera {
        std::string prefix;
        FrameSource* source = nullptr;
        std::function<std::string()> noVideo;
    };
    std::vector<MoreCamera> moreCameras;
};

class RtspServer {
  public:
    // Event loop side: the frame source is used on the loop alone.
    RtspServer(asio::io_context& loop, FrameSource& source, RtspSettings settings);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Binds and starts the thread; false with error filled when the address
    // cannot be bound.
    bool start(std::string& error);
    // Closes every client and joins the thread; event loop thread.
    void stop();
    uint16_t boundPort() const { return boundPort_; }

    // The media of one mount point while it is prepared; event loop only.
    struct MediaFeed;
    // What the GLib callbacks reach of the server.
    struct Bridge;

  private:
    struct Glib;      // the GLib and GStreamer objects, kept out of this header
    struct Listener;  // the accepting socket and its pauses
    GstRTSPMediaFactory* mount(const std::string& path, const std::string& launch,
                               FrameSource& source);
    FrameSource& sourceOf(const MediaFeed& feed);
    void runThread();

    // Event loop: a prepared media becomes a viewer of the frame source.
    void attach(const std::shared_ptr<MediaFeed>& feed);
    void detach(const std::shared_ptr<MediaFeed>& feed);

    FrameSource& source_;
    // Each mount point's factory (a key alone) to the source of its media.
    std::map<const void*, FrameSource*> factorySources_;
    RtspSettings settings_;
    std::shared_ptr<Bridge> bridge_;
    std::unique_ptr<Glib> glib_;
    std::thread thread_;
    uint16_t boundPort_ = 0;
    std::map<MediaFeed*, std::shared_ptr<MediaFeed>> feeds_;  // event loop only
    // /live's factory, for the encoder settings' changes; shared with the
    // store's listener, which may outlive the server.
    struct LiveMount;
    std::shared_ptr<LiveMount> live_;

    friend struct RtspCallbacks;
};

}  // namespace vzcamd::video
