// One capture as the core hands it to every front end that asked for its
// format: the pixels as the library delivers them, shared read-only, and
// what they are. No front end's wire format lives here; each frames the
// pixels for its own clients (the camera protocol behind its reply header,
// the video as pictures top row first), so that a capture is written once
// and sent by every one of them without a copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "include/vzcam.h"
#include "vzcamd/frame_buffers.h"

namespace vzcamd {

struct CameraFrame {
    // width * height * bitsPerPixel / 8 bytes from data(), the first row
    // the bottom of the picture, rows without padding; none when the
    // capture failed.
    SharedFrame pixels;
    CaptureFormat format{};  // as it was asked for
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;  // 8, 16 or 24 (blue, green, red)
    std::chrono::steady_clock::time_point capturedAt{};
    // VZERR_OK with pixels; else why there are none: the library's result,
    // VZERR_BADFORMAT for a format outside its ranges, VZERR_VIDEOOPEN
    // without a capture device, VZERR_NOCAMERA when every client that asked
    // had gone before the capture began.
    int16_t failure = VZERR_OK;

    bool captured() const { return pixels != nullptr; }
    size_t byteCount() const {
        return captured() ? static_cast<size_t>(width) * static_cast<size_t>(height) *
                                static_cast<size_t>(bitsPerPixel / 8)
                          : 0;
    }
    const uint8_t* data() const { return captured() ? pixels->data() : nullptr; }
};

}  // namespace vzcamd
