// The live video's one capture, shared by every consumer: the camera's own
// capture device through CameraAccess, at the largest size of the format
// table, at the asked rate, and only while someone watches.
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
#include <vector>

#include "vzcamd/camera_access.h"
#include "vzcamd/frame_buffers.h"
#include "vzcamd/video/video_frame.h"

namespace vzcamd::video {

struct FrameSourceSettings {
    int framesPerSecond = 15;
};

// The size every video consumer gets: the largest of the format table.
int videoWidth();
int videoHeight();

class FrameSource {
  public:
    using Consumer = std::function<void(const VideoFrame&)>;
    using ViewerId = uint64_t;

    FrameSource(asio::io_context& loop, CameraAccess& camera, FrameSourceSettings settings);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // A viewer gets every frame until it is removed. The first viewer starts
    // the capture; removing the last stops it.
    ViewerId addViewer(Consumer consumer);
    void removeViewer(ViewerId id);
    // One frame whose capture begins after this call. Without viewers it is
    // captured at once; with viewers it is their next frame. A consumer that
    // takes either row order may be given the capture as it is (see
    // VideoFrame::bottomRowFirst).
    enum class RowOrder { topFirst, either };
    void nextFrame(Consumer consumer, RowOrder takes = RowOrder::topFirst);

    size_t viewerCount() const { return viewers_.size(); }
    int framesPerSecond() const { return settings_.framesPerSecond; }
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
