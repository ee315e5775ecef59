// Motion in the live picture, told cheaply: each frame is reduced to a grid
// of cells (16 x 12), each the mean luma of a sparse sample of its pixels,
// and compared with a running background of the same grid. A cell whose
// difference exceeds a threshold has changed; enough changed cells are
// motion. The background follows the picture, so that a scene that changes
// and then stays still stops being motion after a few frames.
//
// A change of the whole picture's brightness (a light switched on, the
// exposure settling) moves every cell alike; the cells' median difference
// is taken off each before they are compared, so only what changes against
// the rest counts.
//
// No clock and no threads: the caller says when each frame was taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vzcamd::onvif {

class MotionDetector {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int COLUMNS = 16;
    static constexpr int ROWS = 12;
    // How long the picture must stay still before the motion is over.
    static constexpr std::chrono::milliseconds QUIET_HOLD{1000};

    // 0 (only large, strong changes) to 100 (the faintest change of one
    // cell); clamped.
    explicit MotionDetector(int sensitivity = 50);

    void setSensitivity(int sensitivity);
    int sensitivity() const { return sensitivity_; }

    // One frame, three bytes a pixel (blue, green, red), rows rowBytes
    // apart. True while there is motion: from the first frame with enough
    // changed cells until QUIET_HOLD after the last.
    bool feed(const uint8_t* bgr, int width, int height, size_t rowBytes, Clock::time_point at);
    // Forgets the background: the next frame becomes it (after the camera
    // has moved, the old one is another scene). The motion is over.
    void reset();

    bool motion() const { return motion_; }
    // The changed cells of the last frame.
    int changedCells() const { return changedCells_; }
    // Luma levels (0..255) a cell must differ by, and cells needed, at the
    // sensitivity set.
    double cellThreshold() const;
    int cellsNeeded() const;

  private:
    void cellMeans(const uint8_t* bgr, int width, int height, size_t rowBytes);

    int sensitivity_ = 50;
    std::vector<double> cells_;
    std::vector<double> background_;
    bool haveBackground_ = false;
    bool motion_ = false;
    int changedCells_ = 0;
    std::optional<Clock::time_point> lastChange_;
};

}  // namespace vzcamd::onvif
