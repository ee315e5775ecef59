// The layout of a bottom-up BI_RGB frame as the capture device delivers it,
// and the formats the device can be set to.
#pragma once

#include <cstdint>

#include "devices/video_device.h"

namespace vz::devices {

constexpr int32_t VIDEO_MAX_WIDTH = 1280;
constexpr int32_t VIDEO_MAX_HEIGHT = 960;

struct FrameLayout {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;   // 8 (gray levels), 16 (5-5-5) or 24 (blue, green, red)
    uint32_t stride = 0;     // bytes per row, a multiple of 4
    uint32_t imageSize = 0;  // stride x height
    int bytesPerPixel() const { return bitCount / 8; }
};

// The layout a header asks for, or false when the device cannot deliver it:
// BI_RGB, one plane, 8, 16 or 24 bits, 1..1280 x 1..960 pixels bottom-up,
// and a biSizeImage of 0 or at least the image's size.
bool layoutFromHeader(const BITMAPINFOHEADER& header, FrameLayout* layout);

// The header that describes a layout.
BITMAPINFOHEADER headerFromLayout(const FrameLayout& layout);

}  // namespace vz::devices
