// The motion detector on the live frames, for the event service: it takes
// the shared capture's frames only while a subscription asks for a motion
// topic, looks at five of them a second, and is blind while the camera
// moves and for a settle time after it stops, so that a pan or a zoom is
// never an alarm; after a move it learns the new scene afresh. Event loop
// only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "vzcamd/onvif/motion_detector.h"
#include "vzcamd/video/video_frame.h"

namespace vzcamd::onvif {

// The live frames as the video offers them: a consumer added gets every
// frame (on the loop) until it is removed. Empty without video.
struct FrameFeed {
    std::function<uint64_t(std::function<void(const video::VideoFrame&)>)> add;
    std::function<void(uint64_t)> remove;

    explicit operator bool() const { return add && remove; }
};

struct MotionSettings {
    FrameFeed frames;
    int sensitivity = 50;  // 0..100, as the detector takes it
};

class MotionWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Changed = std::function<void(bool motion)>;
    static constexpr std::chrono::milliseconds ANALYSIS_PERIOD{200};
    static constexpr std::chrono::milliseconds SETTLE{1000};

    MotionWatch(MotionSettings settings, Changed changed);
    ~MotionWatch();
    MotionWatch(const MotionWatch&) = delete;
    MotionWatch& operator=(const MotionWatch&) = delete;

    bool offered() const { return static_cast<bool>(settings_.frames); }
    // Takes frames while wanted; not wanted, the motion is forgotten.
    void want(bool wanted);
    bool wanted() const { return viewer_.has_value(); }
    // A move or stop sent to the camera, by any front end: blind from now,
    // since the first step leaves at once and the readings tell of the
    // move only later, by which time the picture has already changed.
    void moveCommanded();
    // From the camera's readings: moving or not, and when the reading
    // began. A move ends a motion. After a command only a reading begun
    // later tells whether the camera still moves.
    void cameraMoving(bool moving, Clock::time_point readBegunAt);
    bool motion() const { return motion_; }
    uint64_t framesAnalysed() const { return analysed_; }

  private:
    void frame(const video::VideoFrame& frame);
    void set(bool motion);

    MotionSettings settings_;
    Changed changed_;
    MotionDetector detector_;
    std::optional<uint64_t> viewer_;
    bool moving_ = false;
    std::optional<Clock::time_point> blindUntil_;
    std::optional<Clock::time_point> commandedAt_;
    std::optional<Clock::time_point> lastAnalysed_;
    // The detector's verdicts in a row: an alarm needs two, so that a frame
    // taken as a move began, before the readings told of it, is no alarm.
    int motionFrames_ = 0;
    bool motion_ = false;
    uint64_t analysed_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vzcamd::onvif
