// Row conversions from bitmap pixels to the canvas layout (three bytes a
// pixel: blue, green, red). Each conversion is a loop over a whole row with
// no branch per pixel, built once for the plain instruction set and once for
// each wider vector set the compiler can use; the widest the processor runs
// is chosen when first asked for.
#pragma once

#include <cstdint>
#include <span>

namespace vz::platform {

struct PixelRowKernels {
    const char* name;
    // 8 bits through a palette whose three channels are each the identity
    // (the gray ramp): every source byte is written three times.
    void (*grayRow)(const uint8_t* src, int32_t count, uint8_t* out);
    // 8 bits through any palette, given as 256 words blue | green << 8 |
    // red << 16.
    void (*paletteRow)(const uint8_t* src, int32_t count, const uint32_t* palette, uint8_t* out);
    // 16 bits 5-5-5 (little-endian words, the top bit ignored), each field
    // widened to 8 bits so that 0 stays 0 and 31 becomes 255.
    void (*rgb555Row)(const uint8_t* src, int32_t count, uint8_t* out);
};

// The conversions this processor can run, the fastest first.
std::span<const PixelRowKernels> supportedPixelRowKernels();

// The fastest of them.
const PixelRowKernels& pixelRowKernels();

}  // namespace vz::platform
