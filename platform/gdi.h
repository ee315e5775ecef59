// The drawing stand-in: memory device contexts (24-bit canvases) and
// StretchDIBits for bottom-up BI_RGB bitmaps at 8, 16 and 24 bits.
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "platform/bitmap_records.h"

namespace vz::platform {

#pragma pack(push, 1)
struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO256 {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};
#pragma pack(pop)

constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0xCC0020;

// Draws the bitmap unscaled at (xDest, yDest), clipped to the canvas.
// Returns the number of scan lines drawn, 0 for a null or unknown dc or an
// unsupported bitmap.
int32_t StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                      int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight,
                      const void* bits, const BITMAPINFO256* info, uint32_t usage, uint32_t rop);

// True when dc is a live device context made by VzCreateMemoryDC.
bool isLiveDC(HDC dc);

}  // namespace vz::platform
