#include "vzcamd/onvif/motion_watch.h"

namespace vzcamd::onvif {

namespace {

// Frames come on a grid at the video's rate; one a little early for the
// period still counts, so that 15 frames a second give every third.
constexpr std::chrono::milliseconds PERIOD_SLACK{30};

}  // namespace

MotionWatch::MotionWatch(MotionSettings settings, Changed changed)
    : settings_(std::move(settings)),
      changed_(std::move(changed)),
      detector_(settings_.sensitivity) {}

MotionWatch::~MotionWatch() {
    alive_.reset();
    if (viewer_) settings_.frames.remove(*viewer_);
}

void MotionWatch::want(bool wanted) {
    if (!offered() || wanted == viewer_.has_value()) return;
    if (wanted) {
        std::weak_ptr<bool> alive = alive_;
        viewer_ = settings_.frames.add([this, alive](const video::VideoFrame& f) {
            if (!alive.expired()) frame(f);
        });
        return;
    }
    settings_.frames.remove(*viewer_);
    viewer_.reset();
    detector_.reset();
    lastAnalysed_.reset();
    motionFrames_ = 0;
    motion_ = false;  // nobody hears it; the next who asks starts afresh
}

void MotionWatch::moveCommanded() {
    commandedAt_ = Clock::now();
    blindUntil_.reset();
    detector_.reset();
    motionFrames_ = 0;
    set(false);
}

void MotionWatch::cameraMoving(bool moving, Clock::time_point readBegunAt) {
    if (commandedAt_ && readBegunAt >= *commandedAt_) {
        commandedAt_.reset();
        // A move too short for any reading to see still changed the view.
        if (!moving && !moving_) blindUntil_ = Clock::now() + SETTLE;
    }
    if (moving == moving_) return;
    moving_ = moving;
    if (moving) {
        blindUntil_.reset();
        detector_.reset();
        motionFrames_ = 0;
        set(false);
    } else {
        blindUntil_ = Clock::now() + SETTLE;
    }
}

void MotionWatch::frame(const video::VideoFrame& frame) {
    if (moving_ || commandedAt_ || !frame.pixels) return;
    if (blindUntil_) {
        if (frame.capturedAt < *blindUntil_) return;
        blindUntil_.reset();
        detector_.reset();
    }
    if (lastAnalysed_ && frame.capturedAt - *lastAnalysed_ < ANALYSIS_PERIOD - PERIOD_SLACK) return;
    lastAnalysed_ = frame.capturedAt;
    ++analysed_;
    const bool now = detector_.feed(frame.pixels->data(), frame.width, frame.height,
                                    frame.rowBytes(), frame.capturedAt);
    const bool changedCells = detector_.changedCells() >= detector_.cellsNeeded();
    motionFrames_ = changedCells ? motionFrames_ + 1 : 0;
    if (!motion_ && now && motionFrames_ >= 2) set(true);
    if (motion_ && !now) set(false);
}

void MotionWatch::set(bool motion) {
    if (motion == motion_) return;
    motion_ = motion;
    changed_(motion);
}

}  // namespace vzcamd::onvif
