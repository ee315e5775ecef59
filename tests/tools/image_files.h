// Reading back what vzcam writes: PNG (through libpng), 24-bit BMP, raw
// frames; and drawing a raw frame through VZDRAW to know what its pixels
// must be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/vzcam.h"

namespace vz_tool_test {

// Pixels as 0x00RRGGBB, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

std::optional<RgbImage> readPng(const std::string& path);
std::optional<RgbImage> readBmp24(const std::string& path);
std::vector<uint8_t> readBytes(const std::string& path);

// The frame drawn through VZDRAW into a memory device context, read back
// pixel by pixel.
RgbImage drawnFrame(const CaptureFormat& format, const std::vector<uint8_t>& frame);

}  // namespace vz_tool_test
