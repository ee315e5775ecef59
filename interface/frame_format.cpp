/*
 * Lookup tables for formats that isValidFormat has accepted.
 */
#include "interface/frame_format.h"

namespace vz {

const FrameSize frameSizeTable[FRAME_SIZE_COUNT] = {
    {40, 30},   {80, 60},   {120, 90},  {160, 120}, {200, 150}, {240, 180}, {280, 210}, {320, 240},
    {360, 270}, {400, 300}, {440, 330}, {480, 360}, {520, 390}, {560, 420}, {600, 450}, {640, 480},
};

// Entry i must stay 8 * (i + 1), because frameByteCount takes depthIndex + 1 as the bytes per
// pixel.
const int16_t bitDepthTable[BIT_DEPTH_COUNT] = {8, 16, 24};

}  // namespace vz
