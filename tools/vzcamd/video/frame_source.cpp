#include "vzcamd/video/frame_source.h"

#include <algorithm>
#include <cstring>

#include "vzcamd/logging.h"

namespace vzcamd::video {

namespace {

constexpr int16_t LARGEST_SIZE_INDEX = VZ_FRAME_SIZE_COUNT - 1;
constexpr int16_t BGR_DEPTH_INDEX = 2;  // 24 bits: blue, green, red

CaptureFormat videoFormat() {
    CaptureFormat format{};
    format.sizeIndex = LARGEST_SIZE_INDEX;
    format.depthIndex = BGR_DEPTH_INDEX;
    return format;
}

bool isVideoFrame(const CameraFrame& frame) {
    return frame.captured() && frame.width == videoWidth() && frame.height == videoHeight() &&
           frame.bitsPerPixel == 24 && frame.pixels->size >= frame.byteCount();
}

}  // namespace

int videoWidth() {
    return VZ_FRAME_WIDTH(LARGEST_SIZE_INDEX);
}

int videoHeight() {
    return VZ_FRAME_HEIGHT(LARGEST_SIZE_INDEX);
}

std::string FrameSource::describe() const {
    const char* kind = coding() == SourceCoding::h264   ? "H.264"
                       : coding() == SourceCoding::jpeg ? "JPEG"
                                                        : "raw";
    return std::to_string(width()) + "x" + std::to_string(height()) + " at " +
           std::to_string(framesPerSecond()) + "/s, " + kind;
}

CaptureFrameSource::CaptureFrameSource(asio::io_context& loop, CameraAccess& camera,
                                       FrameSourceSettings settings)
    : camera_(camera), settings_(settings), timer_(loop) {
    settings_.framesPerSecond = std::clamp(settings_.framesPerSecond, 1, 60);
}

CaptureFrameSource::~CaptureFrameSource() {
    *alive_ = false;
    if (wanted_) *wanted_ = false;
}

std::chrono::steady_clock::duration CaptureFrameSource::period() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / settings_.framesPerSecond));
}

FrameSource::ViewerId CaptureFrameSource::addViewer(Consumer consumer) {
    const ViewerId id = nextViewerId_++;
    viewers_.emplace(id, std::move(consumer));
    if (viewers_.size() == 1) {
        logAt(LogLevel::info, "video capture started (", videoWidth(), "x", videoHeight(), " at ",
              settings_.framesPerSecond, "/s)");
        if (!ticking_) {
            ticking_ = true;
            nextTickAt_ = std::chrono::steady_clock::now();
            tick();
        }
    }
    return id;
}

void CaptureFrameSource::removeViewer(ViewerId id) {
    if (viewers_.erase(id) == 0 || !viewers_.empty()) return;
    logAt(LogLevel::info, "video capture stopped: nobody watches");
    ticking_ = false;
    timer_.cancel();
    // A capture asked for the viewers alone is not worth finishing; a
    // snapshot waiting for the next frame gets a capture of its own.
    if (capturing_ && waitingForThis_.empty() && wanted_) *wanted_ = false;
    if (!capturing_ && !waitingForNext_.empty()) beginCapture();
}

void CaptureFrameSource::nextFrame(Consumer consumer, RowOrder takes) {
    waitingForNext_.push_back({std::move(consumer), takes});
    if (viewers_.empty() && !capturing_) beginCapture();
}

// Ticks keep to a fixed grid, so that the rate holds however long each
// capture's reply takes to reach the loop; a tick that finds the previous
// capture still running is skipped, never queued.
void CaptureFrameSource::scheduleTick() {
    const auto now = std::chrono::steady_clock::now();
    nextTickAt_ += period();
    if (nextTickAt_ < now) nextTickAt_ = now;
    timer_.expires_at(nextTickAt_);
    timer_.async_wait([this, alive = alive_](const asio::error_code& ec) {
        if (ec || !*alive || !ticking_) return;
        tick();
    });
}

void CaptureFrameSource::retryLater() {
    timer_.expires_after(period());
    timer_.async_wait([this, alive = alive_](const asio::error_code& ec) {
        if (ec || !*alive || ticking_ || capturing_ || waitingForNext_.empty()) return;
        beginCapture();
    });
}

void CaptureFrameSource::tick() {
    if (capturing_) {
        ++ticksSkipped_;
    } else {
        beginCapture();
    }
    scheduleTick();
}

void CaptureFrameSource::beginCapture() {
    capturing_ = true;
    waitingForThis_ = std::move(waitingForNext_);
    waitingForNext_.clear();
    wanted_ = std::make_shared<std::atomic<bool>>(true);
    camera_.capture(wanted_, videoFormat(), [this, alive = alive_](const CameraFrame& frame) {
        if (*alive) captured(frame);
    });
}

void CaptureFrameSource::captured(const CameraFrame& captured) {
    capturing_ = false;
    const bool stillWanted = wanted_ && wanted_->load();
    wanted_.reset();
    const size_t rowBytes = static_cast<size_t>(videoWidth()) * 3;
    const size_t frameBytes = rowBytes * static_cast<size_t>(videoHeight());
    if (!isVideoFrame(captured)) {
        // No frame this time; whoever waits for one gets the next capture.
        if (stillWanted) {
            if (!failureLogged_) logAt(LogLevel::warn, "video capture delivers no frame");
            failureLogged_ = true;
            for (Waiting& w : waitingForThis_) waitingForNext_.push_back(std::move(w));
            waitingForThis_.clear();
            // Without viewers nothing ticks: the next try waits one period,
            // so that a broken device is not asked again at once.
            if (viewers_.empty() && !waitingForNext_.empty()) retryLater();
        } else if (viewers_.empty() && !waitingForNext_.empty()) {
            beginCapture();  // dropped on purpose, but a snapshot came since
        }
        return;
    }
    if (failureLogged_) logAt(LogLevel::info, "video capture delivers frames again");
    failureLogged_ = false;
    VideoFrame frame;
    const bool eitherOrder =
        viewers_.empty() &&
        std::all_of(waitingForThis_.begin(), waitingForThis_.end(),
                    [](const Waiting& w) { return w.takes == RowOrder::either; });
    if (eitherOrder) {
        // A snapshot alone compresses the capture as it is: a turn of the
        // rows would cost a copy of the whole frame on the loop.
        frame.pixels = captured.pixels;
        frame.bottomRowFirst = true;
    } else {
        // The capture is bottom-up; the video runs top row first.
        std::shared_ptr<FrameBuffer> pixels = pool_.take(frameBytes);
        const uint8_t* bottomUp = captured.data();
        for (int row = 0; row < videoHeight(); ++row) {
            std::memcpy(pixels->data() + static_cast<size_t>(row) * rowBytes,
                        bottomUp + static_cast<size_t>(videoHeight() - 1 - row) * rowBytes,
                        rowBytes);
        }
        frame.pixels = std::move(pixels);
    }
    frame.width = videoWidth();
    frame.height = videoHeight();
    frame.sequence = ++sequence_;
    frame.capturedAt = captured.capturedAt;
    deliver(frame);
    if (!waitingForNext_.empty() && viewers_.empty()) beginCapture();
}

void CaptureFrameSource::deliver(const VideoFrame& frame) {
    std::vector<Waiting> once = std::move(waitingForThis_);
    waitingForThis_.clear();
    for (Waiting& w : once) w.consumer(frame);
    // A viewer may remove itself, or others, while it is called.
    std::vector<ViewerId> ids;
    ids.reserve(viewers_.size());
    for (const auto& [id, consumer] : viewers_) ids.push_back(id);
    for (ViewerId id : ids) {
        auto it = viewers_.find(id);
        if (it != viewers_.end()) it->second(frame);
    }
}

}  // namespace vzcamd::video
