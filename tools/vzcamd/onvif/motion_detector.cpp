#include "vzcamd/onvif/motion_detector.h"

#include <algorithm>
#include <cmath>

namespace vzcamd::onvif {

namespace {

constexpr int CELLS = MotionDetector::COLUMNS * MotionDetector::ROWS;
// One pixel in STEP each way is read: at 640 x 480 that is 19200 pixels a
// frame, 100 a cell, enough for a mean that sensor noise hardly moves.
constexpr int STEP = 4;
// How fast the background takes up the picture: a change that stays is
// down to a tenth of its size after eight frames.
constexpr double FOLLOW = 0.25;

}  // namespace

MotionDetector::MotionDetector(int sensitivity) : cells_(CELLS, 0.0), background_(CELLS, 0.0) {
    setSensitivity(sensitivity);
}

void MotionDetector::setSensitivity(int sensitivity) {
    sensitivity_ = std::clamp(sensitivity, 0, 100);
}

double MotionDetector::cellThreshold() const {
    return 8.0 + 0.4 * (100 - sensitivity_);
}

int MotionDetector::cellsNeeded() const {
    return 1 + (100 - sensitivity_) / 34;
}

void MotionDetector::reset() {
    haveBackground_ = false;
    motion_ = false;
    changedCells_ = 0;
    lastChange_.reset();
}

void MotionDetector::cellMeans(const uint8_t* bgr, int width, int height, size_t rowBytes) {
    std::vector<uint32_t> sums(CELLS, 0);
    std::vector<uint32_t> counts(CELLS, 0);
    for (int y = STEP / 2; y < height; y += STEP) {
        const int row = std::min(ROWS - 1, y * ROWS / height);
        const uint8_t* line = bgr + static_cast<size_t>(y) * rowBytes;
        for (int x = STEP / 2; x < width; x += STEP) {
            const int column = std::min(COLUMNS - 1, x * COLUMNS / width);
            const uint8_t* p = line + static_cast<size_t>(x) * 3;
            // BT.601's weights in 256ths: blue, green, red.
            const uint32_t luma = (29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8;
            sums[row * COLUMNS + column] += luma;
            ++counts[row * COLUMNS + column];
        }
    }
    for (int i = 0; i < CELLS; ++i) {
        cells_[i] = counts[i] ? static_cast<double>(sums[i]) / counts[i] : 0.0;
    }
}

bool MotionDetector::feed(const uint8_t* bgr, int width, int height, size_t rowBytes,
                          Clock::time_point at) {
    if (bgr == nullptr || width < COLUMNS || height < ROWS) return motion_;
    cellMeans(bgr, width, height, rowBytes);
    if (!haveBackground_) {
        background_ = cells_;
        haveBackground_ = true;
        changedCells_ = 0;
        return motion_;
    }
    std::vector<double> differences(CELLS);
    for (int i = 0; i < CELLS; ++i) differences[i] = cells_[i] - background_[i];
    std::vector<double> sorted = differences;
    std::nth_element(sorted.begin(), sorted.begin() + CELLS / 2, sorted.end());
    const double common = sorted[CELLS / 2];
    const double threshold = cellThreshold();
    changedCells_ = 0;
    for (int i = 0; i < CELLS; ++i) {
        if (std::abs(differences[i] - common) > threshold) ++changedCells_;
        background_[i] += FOLLOW * differences[i];
    }
    if (changedCells_ >= cellsNeeded()) {
        motion_ = true;
        lastChange_ = at;
    } else if (motion_ && lastChange_ && at - *lastChange_ >= QUIET_HOLD) {
        motion_ = false;
    }
    return motion_;
}

}  // namespace vzcamd::onvif
