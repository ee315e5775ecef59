// The live video from a GStreamer source that vzcamd runs itself (the
// camera's gst: setting), at the source's own size and rate unless others
// are asked for. One pipeline: a source that gives H.264 or JPEG already
// hands its units on as they are (for RTSP to send without encoding them
// again) and is decoded beside them; the decoded frames feed the raw
// consumers and, through GStreamer's in-process channel (intervideosink),
// the library's own captures, so that the device is opened once.
//
// Event loop only, like every frame source. The pipeline runs from start
// until the object is gone, as the library's capture pipeline does: the
// library's captures may ask for a frame at any time.
#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vzcamd/video/frame_source.h"

namespace vzcamd::video {

struct GstFrameSourceSettings {
    std::string description;  // the pipeline after "gst:"
    // 0: the source's own.
    int width = 0;
    int height = 0;
    int framesPerSecond = 0;
    // The in-process channel the decoded frames are offered on; empty: none.
    std::string libraryChannel;
};

// What the description's last element gives, read before it plays: H.264
// or JPEG when all it can give is that, raw otherwise (decoded as needed).
SourceCoding codingOfDescription(const std::string& description, std::string* why = nullptr);

// The text the library's capture setting takes to read a channel.
std::string libraryChannelSource(const std::string& channel);

class GstFrameSource final : public FrameSource {
  public:
    // The pipeline playing with its size known, or null with why filled.
    static std::unique_ptr<GstFrameSource> start(asio::io_context& loop,
                                                 GstFrameSourceSettings settings, std::string& why);
    ~GstFrameSource() override;

    ViewerId addViewer(Consumer consumer) override;
    void removeViewer(ViewerId id) override;
    void nextFrame(Consumer consumer, RowOrder takes = RowOrder::topFirst) override;
    size_t viewerCount() const override { return viewers_.size(); }
    int width() const override { return width_; }
    int height() const override { return height_; }
    int framesPerSecond() const override { return framesPerSecond_; }
    SourceCoding coding() const override { return passedOn_; }
    std::string codingCaps() const override { return unitCaps_; }
    ViewerId addUnitViewer(UnitConsumer consumer) override;
    void removeUnitViewer(ViewerId id) override;

    // The factory names of the pipeline's elements, in no set order.
    std::vector<std::string> elementNames() const;

    struct Parts;  // GStreamer's objects, kept out of this header

    // Posted to the loop by the streaming threads.
    void deliverFrameOnLoop(const VideoFrame& frame);
    void deliverUnitOnLoop(const EncodedUnit& unit);

  private:
    explicit GstFrameSource(asio::io_context& loop);
    void updateWanted();

    asio::io_context& loop_;
    std::unique_ptr<Parts> parts_;
    int width_ = 0;
    int height_ = 0;
    int framesPerSecond_ = 0;
    SourceCoding passedOn_ = SourceCoding::raw;
    std::string unitCaps_;
    std::map<ViewerId, Consumer> viewers_;
    std::map<ViewerId, UnitConsumer> unitViewers_;
    std::vector<Consumer> waitingForNext_;
    ViewerId nextViewerId_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vzcamd::video
