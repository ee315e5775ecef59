// The live picture over WebRTC: one H.264 encoder fed by the shared
// capture, and a peer connection (webrtcbin, libnice) per viewer that is
// handed the encoder's access units. Event loop only, apart from the
// encoder's hand-out, which runs on its streaming thread.
#pragma once

#include <gst/gst.h>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vzcamd/video/appsrc_push.h"
#include "vzcamd/video/frame_source.h"

namespace vzcamd::video {

struct WebRtcFan;

struct WebRtcSettings {
    int framesPerSecond = 15;
    // The source's own H.264 caps when it is constrained baseline, which
    // every browser decodes: its units are sent on as they are instead of
    // the frames being encoded again. Empty: the viewers' own encoder.
    std::string h264Units;
    size_t maxViewers = 16;
    size_t maxPerAddress = 4;
    // stun://HOST:PORT, or empty: host candidates only, enough on a LAN.
    std::string stunServer;
    // The addresses whose host candidates are offered (the HTTP listener's);
    // empty: every interface.
    std::vector<std::string> localAddresses;
    // A peer connection that has not connected by then is removed, and one
    // that sends no RTCP receiver report for as long.
    std::chrono::milliseconds connectTimeout{30000};
    // How long an answer waits for the host's candidates to be gathered.
    std::chrono::milliseconds gatherTimeout{3000};
};

// Why WebRTC cannot be served here (a GStreamer element is missing), or
// empty.
std::string webRtcUnavailableReason();

struct WebRtcAnswer {
    unsigned status = 201;  // 201, or the refusal's status
    std::string text;       // the answer's SDP, or why it was refused
    std::string id;         // the viewer's resource, with 201
};

class WebRtcViewers {
  public:
    WebRtcViewers(asio::io_context& loop, FrameSource& frames, WebRtcSettings settings);
    ~WebRtcViewers();
    WebRtcViewers(const WebRtcViewers&) = delete;
    WebRtcViewers& operator=(const WebRtcViewers&) = delete;

    // A new viewer for the offer; done runs on the loop, now or once the
    // host's candidates are in the answer.
    void offer(const asio::ip::address& peer, const std::string& sdp,
               std::function<void(WebRtcAnswer)> done);
    // Remote candidates from a trickle-ice-sdpfrag body; false for an
    // unknown viewer.
    bool addCandidates(const std::string& id, const std::string& fragment);
    // Ends a viewer; false when there is none of that id. The id is a copy:
    // a caller's may be the key that goes with the viewer.
    bool remove(std::string id, const char* why);
    void stop();

    size_t viewerCount() const { return viewers_.size(); }
    // Viewers being sent pictures (their ICE connected).
    size_t playingCount() const;

  private:
    struct Viewer;

    void connectionStateChanged(const std::string& id, int state);
    void gatheringDone(const std::string& id);
    void startEncoder();
    void watchReports();
    void stopEncoder();
    void answer(Viewer& viewer);

    asio::io_context& loop_;
    FrameSource& frames_;
    WebRtcSettings settings_;
    std::map<std::string, std::unique_ptr<Viewer>> viewers_;
    std::shared_ptr<WebRtcFan> fan_;  // shared with the encoder's streaming thread
    GstElement* encoder_ = nullptr;
    GstElement* encoderSrc_ = nullptr;
    FrameClock clock_;
    FrameSource::ViewerId frameViewer_ = 0;
    bool feeding_ = false;
    bool unitKeyFrameSeen_ = false;
    asio::steady_timer reportWatch_;
    bool watching_ = false;
    uint64_t nextNumber_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vzcamd::video
