// The device-independent bitmap records shared by the drawing layer and the
// video capture interface: the 40-byte header and the 256-entry palette.
#pragma once

#include <cstdint>

namespace vz::platform {

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};

struct LOGPALETTE256 {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[256];
};
static_assert(sizeof(LOGPALETTE256) == 1028);
#pragma pack(pop)

constexpr uint32_t BI_RGB = 0;

}  // namespace vz::platform
