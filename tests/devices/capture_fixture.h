// A capture device opened for one test, and the helpers to set its format
// and read frames and pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "devices/video_device.h"

namespace vz::devices::testing {

inline BITMAPINFOHEADER headerOf(int32_t width, int32_t height, uint16_t bitCount) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biCompression = BI_RGB;
    // Counts rows without padding, which matches DIB rows only when their bytes are a multiple of
    // four: 320 x 240 at 24 bits gives 230400.
    h.biSizeImage = static_cast<uint32_t>(width * height * (bitCount / 8));
    return h;
}

struct Rgb {
    int r, g, b;
};

// The colour of pixel x of a buffer row, decoded from the depth.
inline Rgb pixelAt(const std::vector<uint8_t>& frame, int width, int bitCount, int row, int x) {
    const size_t bpp = bitCount / 8;
    // Row 0 is the first in memory, the bottom of the picture in a bottom-up frame. Rows are taken
    // as unpadded.
    const uint8_t* p = frame.data() + (static_cast<size_t>(row) * width + x) * bpp;
    if (bitCount == 8) return {p[0], p[0], p[0]};
    if (bitCount == 16) {
        const int v = p[0] | (p[1] << 8);
        // Five bits shifted up by 3 reach 248 at most, so white reads 248 here but 255 at the
        // other depths.
        return {((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3};
    }
    return {p[2], p[1], p[0]};
}

class CaptureDevice : public ::testing::Test {
  protected:
    VideoDriver v = defaultVideoDriver();
    uint16_t handle = 0;
    bool opened = false;

    void TearDown() override {
        // Closes only a handle that was opened. The variable is cleared either way, so the next
        // test does not inherit the source.
        if (opened) v.videoClose(handle);
        unsetenv("VZCAM_VIDEO");
    }
    uint32_t open(const char* source) {
        if (source != nullptr) setenv("VZCAM_VIDEO", source, 1);
        const uint32_t r = v.videoOpen(&handle, 0, VIDEO_IN);
        opened = r == 0;
        return r;
    }
    uint32_t setFormat(BITMAPINFOHEADER h) {
        return v.videoConfigure(handle, DVM_FORMAT, VIDEO_CONFIGURE_SET, nullptr, &h, sizeof h,
                                nullptr, 0);
    }
    BITMAPINFOHEADER format() {
        BITMAPINFOHEADER h{};
        // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(v.videoConfigure(handle, DVM_FORMAT, VIDEO_CONFIGURE_GET, nullptr, &h, sizeof h,
                                   nullptr, 0),
                  0u);
        return h;
    }
    // One frame of the configured format, or an empty vector on failure.
    std::vector<uint8_t> frame(uint32_t* result = nullptr) {
        const BITMAPINFOHEADER h = format();
        // Filled with 0xAB rather than zero, so bytes the driver leaves unwritten do not pass for
        // black.
        std::vector<uint8_t> bytes(h.biSizeImage, 0xAB);
        VIDEOHDR hdr{};
        hdr.lpData = bytes.data();
        hdr.dwBufferLength = static_cast<uint32_t>(bytes.size());
        const uint32_t r = v.videoFrame(handle, &hdr);
        if (result != nullptr) *result = r;
        if (r != 0) return {};
        EXPECT_EQ(hdr.dwBytesUsed, h.biSizeImage);
        return bytes;
    }
};

}  // namespace vz::devices::testing
