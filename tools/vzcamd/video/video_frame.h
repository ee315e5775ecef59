// One picture of the live video, as every video consumer (RTSP, JPEG) gets
// it: top row first (unless the consumer took either order, below), three
// bytes a pixel in blue, green, red order, rows without padding. The bytes
// are shared read-only by every consumer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "vzcamd/frame_buffers.h"

namespace vzcamd::video {

struct VideoFrame {
    SharedFrame pixels;  // width * height * 3 bytes from data()
    int width = 0;
    int height = 0;
    uint64_t sequence = 0;  // counts the frames of the source from 1
    std::chrono::steady_clock::time_point capturedAt{};
    // The bottom row first, as the camera captures: given only to one-shot
    // consumers that take either order, when nothing else wants the frame,
    // so that it is neither turned nor copied.
    bool bottomRowFirst = false;

    size_t rowBytes() const { return static_cast<size_t>(width) * 3; }
    size_t byteCount() const { return rowBytes() * static_cast<size_t>(height); }
};

}  // namespace vzcamd::video
