// One captured frame and the memory canvas it is drawn into.
#pragma once

#include <cstdint>
#include <vector>

#include "include/vzcam.h"

namespace vzcam_cli {

struct Frame {
    CaptureFormat format{};
    std::vector<uint8_t> bytes;  // bottom-up, VZ_FRAME_BYTES of the format
    // False when the call succeeded but left the buffer as it was: a camera
    // server that has no frame to give answers with no data, and the library
    // then writes nothing.
    bool delivered = false;

    int width() const { return VZ_FRAME_WIDTH(format.sizeIndex); }
    int height() const { return VZ_FRAME_HEIGHT(format.sizeIndex); }
    int bits() const { return VZ_FRAME_BITS(format.depthIndex); }
};

// Throws CameraCallError.
Frame captureFrame(int16_t handle, const CaptureFormat& format);

// A memory device context holding a frame drawn through VZDRAW.
class DrawnFrame {
  public:
    explicit DrawnFrame(const Frame& frame);  // throws ToolFailure
    ~DrawnFrame();
    DrawnFrame(const DrawnFrame&) = delete;
    DrawnFrame& operator=(const DrawnFrame&) = delete;

    HDC dc() const { return dc_; }

  private:
    HDC dc_ = nullptr;
};

}  // namespace vzcam_cli
