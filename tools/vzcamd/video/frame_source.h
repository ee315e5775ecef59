// The live video's one source, shared by every consumer (RTSP, the JPEG
// feed, WebRTC), in two kinds: the library's capture through CameraAccess
// (CaptureFrameSource, below), and a GStreamer source that vzcamd runs
// itself at the source's own size and rate (gst_frame_source.h). A source
// whose pictures come encoded already (H.264, JPEG) also hands out its
// encoded units, so that they can be sent on without being encoded again.
//
// Event loop only. Consumers are called on the loop; a consumer that works
// elsewhere (the RTSP thread, the JPEG encoder) copies the frame's shared
// pointer, never the pixels.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vzcamd/camera_access.h"
#include "vzcamd/frame_buffers.h"
#include "vzcamd/video/video_frame.h"

namespace vzcamd::video {

struct FrameSourceSettings {
    int framesPerSecond = 15;
};

// The size of the library's captures: the largest of the format table.
int videoWidth();
int videoHeight();

// How the source's pictures come: decoded only, or encoded already.
enum class SourceCoding { raw, h264, jpeg };

// One encoded unit of the source: an H.264 access unit in byte-stream form
// (parameter sets before each key frame), or one JPEG picture.
struct EncodedUnit {
    SharedFrame bytes;  // size bytes from data()
    bool keyFrame = false;
    uint64_t sequence = 0;  // counts the units from 1
};

class FrameSource {
  public:
    using Consumer = std::function<void(const VideoFrame&)>;
    using UnitConsumer = std::function<void(const EncodedUnit&)>;
    using ViewerId = uint64_t;

    FrameSource() = default;
    virtual ~FrameSource() = default;
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // A viewer gets every frame until it is removed. The first viewer starts
    // the frames; removing the last stops them.
    virtual ViewerId addViewer(Consumer consumer) = 0;
    virtual void removeViewer(ViewerId id) = 0;
    // One frame whose capture begins after this call. Without viewers it is
    // captured at once; with viewers it is their next frame. A consumer that
    // takes either row order may be given the capture as it is (see
    // VideoFrame::bottomRowFirst).
    enum class RowOrder { topFirst, either };
    virtual void nextFrame(Consumer consumer, RowOrder takes = RowOrder::topFirst) = 0;
    virtual size_t viewerCount() const = 0;

    // The frames' size and rate, fixed for the source's life.
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int framesPerSecond() const = 0;

    // Encoded units to pass on as they are: raw when the source has none
    // (or its frames are scaled or paced, which takes encoding again).
    virtual SourceCoding coding() const { return SourceCoding::raw; }
    // The units' GStreamer caps (size, rate, H.264 profile); empty for raw.
    virtual std::string codingCaps() const { return {}; }
    // A unit viewer gets every unit until it is removed; 0 when the source
    // has no units.
    virtual ViewerId addUnitViewer(UnitConsumer) { return 0; }
    virtual void removeUnitViewer(ViewerId) {}
    // A short account of the source for the log.
    virtual std::string describe() const;
};

// The library's capture through CameraAccess at the largest size of the
// format table, at the asked rate, and only while someone watches.
class CaptureFrameSource final : public FrameSource {
  public:
    CaptureFrameSource(asio::io_context& loop, CameraAccess& camera, FrameSourceSettings settings);
    ~CaptureFrameSource() override;

    ViewerId addViewer(Consumer consumer) override;
    void removeViewer(ViewerId id) override;
    void nextFrame(Consumer consumer, RowOrder takes = RowOrder::topFirst) override;
    size_t viewerCount() const override { return viewers_.size(); }
    int width() const override { return videoWidth(); }
    int height() const override { return videoHeight(); }
    int framesPerSecond() const override { return settings_.framesPerSecond; }
    // Frames delivered so far; ticks that found the previous capture still
    // running (the camera is slower than the rate) are counted apart.
    uint64_t framesDelivered() const { return sequence_; }
    uint64_t ticksSkipped() const { return ticksSkipped_; }

  private:
    void scheduleTick();
    void tick();
    void retryLater();
    void beginCapture();
    void captured(const CameraFrame& captured);
    void deliver(const VideoFrame& frame);
    std::chrono::steady_clock::duration period() const;

    CameraAccess& camera_;
    FrameSourceSettings settings_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point nextTickAt_{};
    bool ticking_ = false;
    bool capturing_ = false;
    // A capture asked for by the video alone: dropped by the camera thread
    // once it is false (nobody is waiting any more).
    std::shared_ptr<std::atomic<bool>> wanted_;
    std::map<ViewerId, Consumer> viewers_;
    ViewerId nextViewerId_ = 1;
    struct Waiting {
        Consumer consumer;
        RowOrder takes;
    };
    std::vector<Waiting> waitingForNext_;  // join the next capture to begin
    std::vector<Waiting> waitingForThis_;  // get the capture in progress
    FramePool pool_{4};
    uint64_t sequence_ = 0;
    uint64_t ticksSkipped_ = 0;
    bool failureLogged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vzcamd::video
