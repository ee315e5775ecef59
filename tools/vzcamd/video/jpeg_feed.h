// JPEG pictures of the live video for the HTTP side: each frame is
// compressed once, on a thread of its own so that the event loop never waits
// for it, and the one result goes to every MJPEG stream and every snapshot
// that wanted that frame. While the compressor is busy only the newest frame
// waits for it: a slow compressor lowers the rate, it never builds a queue.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "vzcamd/video/frame_source.h"
#include "vzcamd/video/jpeg_encoder.h"

namespace vzcamd::video {

struct JpegImage {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t sequence = 0;  // the frame's
    int width = 0;
    int height = 0;
};

class JpegFeed {
  public:
    using Consumer = std::function<void(const JpegImage&)>;
    using StreamId = uint64_t;

    // Event loop only, like the frame source.
    JpegFeed(asio::io_context& loop, FrameSource& source, int quality);
    ~JpegFeed();
    JpegFeed(const JpegFeed&) = delete;
    JpegFeed& operator=(const JpegFeed&) = delete;

    // A stream gets a picture of every frame it can, until it is removed.
    StreamId addStream(Consumer consumer);
    void removeStream(StreamId id);
    // One picture of a frame captured after this call: a snapshot. A
    // capture that fails is not answered; the caller bounds its wait.
    void nextImage(Consumer consumer);

    size_t streamCount() const { return streams_.size(); }
    // Expires when the feed is destroyed, for whoever may outlive it.
    std::weak_ptr<const bool> lifetime() const { return alive_; }
    int quality() const { return quality_; }

  private:
    // A source that gives JPEG already: its pictures are handed on as they
    // are, never decoded and compressed again.
    bool passesThrough() const { return source_.coding() == SourceCoding::jpeg; }
    void followUnits();
    void passOn(const EncodedUnit& unit);

    struct Job {
        VideoFrame frame;
        std::vector<Consumer> waiting;
    };
    void offer(const VideoFrame& frame, Consumer waiting);
    void startEncoding(Job job);
    void encoded(std::vector<uint8_t> bytes);

    asio::io_context& loop_;
    FrameSource& source_;
    int quality_;
    std::optional<FrameSource::ViewerId> viewer_;
    std::vector<Consumer> waitingForUnit_;  // snapshots of a source's own JPEG
    std::map<StreamId, Consumer> streams_;
    StreamId nextStreamId_ = 1;
    std::optional<Job> encoding_;
    std::optional<Job> pending_;
    JpegImage latest_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // The compressor's own thread; its encoder is used there alone.
    JpegEncoder encoder_;
    asio::io_context encodeContext_;
    asio::executor_work_guard<asio::io_context::executor_type> encodeWork_;
    std::thread encodeThread_;
};

}  // namespace vzcamd::video
