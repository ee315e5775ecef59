// Frame formats: 16 sizes x 3 depths, bottom-up pixel arrays without padding.
#pragma once

#include <cstdint>

#include "include/vzcam.h"

namespace vz {

struct FrameSize {
    int16_t width;
    int16_t height;
};

constexpr int FRAME_SIZE_COUNT = 16;
constexpr int BIT_DEPTH_COUNT = 3;

extern const FrameSize frameSizeTable[FRAME_SIZE_COUNT];
extern const int16_t bitDepthTable[BIT_DEPTH_COUNT];

inline bool isValidFormat(const CaptureFormat& f) {
    return f.sizeIndex >= 0 && f.sizeIndex < FRAME_SIZE_COUNT && f.depthIndex >= 0 &&
           f.depthIndex < BIT_DEPTH_COUNT;
}

// Bytes of one frame of a valid format: width x height x (depthIndex + 1).
inline int32_t frameByteCount(const CaptureFormat& f) {
    const FrameSize& s = frameSizeTable[f.sizeIndex];
    return static_cast<int32_t>(s.width) * s.height * (f.depthIndex + 1);
}

}  // namespace vz
