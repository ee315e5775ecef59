/*
 * Hands JPEG pictures to streams and to one-time requests, from a source's own encoded units or by
 * compressing its frames. Units go straight from passOn() to the consumers. Frames go through
 * offer() to a separate encoding thread, and the result is posted back to the loop, where
 * encoded() delivers it. At most one frame is being compressed and one waits, so a slow encoder
 * skips frames rather than queueing them. The source is followed for streams only while there are
 * some.
 */
#include "vzcamd/video/jpeg_feed.h"

#include <asio/post.hpp>

namespace vzcamd::video {

// The work guard keeps run() from returning while no job is queued.
JpegFeed::JpegFeed(asio::io_context& loop, FrameSource& source, int quality)
    : loop_(loop),
      source_(source),
      quality_(quality),
      encodeWork_(encodeContext_.get_executor()),
      encodeThread_([this] { encodeContext_.run(); }) {}

// Clearing the flag first turns results and frames still on their way into no-ops. The thread is
// joined before the members go, since a running job still uses encoder_.
JpegFeed::~JpegFeed() {
    *alive_ = false;
    if (viewer_ && passesThrough()) source_.removeUnitViewer(*viewer_);
    if (viewer_ && !passesThrough()) source_.removeViewer(*viewer_);
    encodeWork_.reset();
    encodeContext_.stop();
    encodeThread_.join();
}

JpegFeed::StreamId JpegFeed::addStream(Consumer consumer) {
    const StreamId id = nextStreamId_++;
    streams_.emplace(id, std::move(consumer));
    if (passesThrough()) {
        followUnits();
    } else if (!viewer_) {
        viewer_ = source_.addViewer([this](const VideoFrame& frame) { offer(frame, nullptr); });
    }
    return id;
}

void JpegFeed::removeStream(StreamId id) {
    // An unknown or already removed id changes nothing, and the source is followed until the last
    // stream leaves.
    if (streams_.erase(id) == 0 || !streams_.empty() || !viewer_) return;
    if (passesThrough()) {
        // A one-time request still needs the next unit; passOn() then ends the subscription
        // itself.
        if (waitingForUnit_.empty()) {
            source_.removeUnitViewer(*viewer_);
            viewer_.reset();
        }
        return;
    }
    source_.removeViewer(*viewer_);
    viewer_.reset();
}

void JpegFeed::followUnits() {
    if (viewer_) return;
    viewer_ = source_.addUnitViewer([this](const EncodedUnit& unit) { passOn(unit); });
}

void JpegFeed::passOn(const EncodedUnit& unit) {
    latest_.bytes = std::make_shared<const std::vector<uint8_t>>(
        unit.bytes->data(), unit.bytes->data() + unit.bytes->size);
    latest_.sequence = unit.sequence;
    latest_.width = source_.width();
    latest_.height = source_.height();
    // Taken out before the calls, so that a consumer asking again waits for the next unit instead
    // of changing the list being walked.
    std::vector<Consumer> once = std::move(waitingForUnit_);
    waitingForUnit_.clear();
    for (Consumer& c : once) c(latest_);
    // A stream may remove itself while it is called.
    std::vector<StreamId> ids;
    for (const auto& [id, consumer] : streams_) ids.push_back(id);
    for (StreamId id : ids) {
        if (auto it = streams_.find(id); it != streams_.end()) it->second(latest_);
    }
    // Looked at after the calls, because they may have removed streams or added requests.
    if (streams_.empty() && waitingForUnit_.empty() && viewer_) {
        source_.removeUnitViewer(*viewer_);
        viewer_.reset();
    }
}

void JpegFeed::nextImage(Consumer consumer) {
    if (passesThrough()) {
        waitingForUnit_.push_back(std::move(consumer));
        followUnits();
        return;
    }
    // The request stays with the source even if this feed is destroyed, hence the flag. Either row
    // order will do, as the encoder reads bottom-first frames directly.
    source_.nextFrame(
        [this, alive = alive_, consumer = std::move(consumer)](const VideoFrame& frame) mutable {
            if (*alive) offer(frame, std::move(consumer));
        },
        FrameSource::RowOrder::either);
}

// A frame may arrive twice (as a stream's and as a snapshot's); it is
// compressed once.
void JpegFeed::offer(const VideoFrame& frame, Consumer waiting) {
    // The streams already had this picture, so only the one-time consumer is answered.
    if (latest_.bytes && latest_.sequence == frame.sequence) {
        if (waiting) waiting(latest_);
        return;
    }
    for (std::optional<Job>* job : {&encoding_, &pending_}) {
        if (*job && (*job)->frame.sequence == frame.sequence) {
            if (waiting) (*job)->waiting.push_back(std::move(waiting));
            return;
        }
    }
    if (encoding_) {
        // Only the newest frame waits; whoever waited for an older one gets
        // this newer one instead.
        if (!pending_) pending_.emplace();
        // With frame 7 compressing and 8 pending, frame 9 replaces 8, which is never compressed;
        // those waiting for 8 receive 9.
        pending_->frame = frame;
        if (waiting) pending_->waiting.push_back(std::move(waiting));
        return;
    }
    Job job{frame, {}};
    if (waiting) job.waiting.push_back(std::move(waiting));
    startEncoding(std::move(job));
}

void JpegFeed::startEncoding(Job job) {
    encoding_ = std::move(job);
    // The job carries its own copy of the frame, so the encoding thread never touches encoding_,
    // which belongs to the loop.
    asio::post(encodeContext_, [this, alive = alive_, frame = encoding_->frame] {
        std::vector<uint8_t> bytes;
        encoder_.encode(frame, quality_, bytes);
        asio::post(loop_, [this, alive, bytes = std::move(bytes)]() mutable {
            if (*alive) encoded(std::move(bytes));
        });
    });
}

void JpegFeed::encoded(std::vector<uint8_t> bytes) {
    Job done = std::move(*encoding_);
    encoding_.reset();
    // Empty bytes mean compression failed: latest_ keeps the previous picture, no consumer is
    // called, and the pending frame still gets its turn.
    if (!bytes.empty()) {
        latest_.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        latest_.sequence = done.frame.sequence;
        latest_.width = done.frame.width;
        latest_.height = done.frame.height;
        for (Consumer& c : done.waiting) c(latest_);
        // A stream may remove itself while it is called.
        std::vector<StreamId> ids;
        for (const auto& [id, consumer] : streams_) ids.push_back(id);
        for (StreamId id : ids) {
            auto it = streams_.find(id);
            if (it != streams_.end()) it->second(latest_);
        }
    }
    if (pending_) {
        Job next = std::move(*pending_);
        pending_.reset();
        startEncoding(std::move(next));
    }
}

}  // namespace vzcamd::video
