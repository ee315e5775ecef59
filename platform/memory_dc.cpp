// Memory device contexts and the StretchDIBits stand-in that draws into them.
//
// A canvas keeps its pixels top row first, three bytes each in the order
// blue, green, red: the layout of a 24-bit bitmap row, so that a 24-bit row
// is drawn with one copy. Every live canvas is in a registry, so a pointer
// that is not one (never made, or deleted already) is refused instead of
// being written through. The registry is guarded by the library lock, which
// the exported calls hold and through which StretchDIBits is reached.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/call_boundary.h"
#include "platform/gdi.h"
#include "platform/library_lock.h"
#include "platform/pixel_rows.h"

struct VzDeviceContext {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;  // height rows of width * 3 bytes, blue-green-red
};

namespace vz::platform {
namespace {

constexpr int32_t MAX_CANVAS_SIDE = 8192;
constexpr size_t CANVAS_PIXEL_BYTES = 3;

std::unordered_set<HDC>& liveContexts() {
    static std::unordered_set<HDC> contexts;
    return contexts;
}

uint8_t* canvasRow(HDC dc, int32_t y) {
    return dc->pixels.data() + static_cast<size_t>(y) * dc->width * CANVAS_PIXEL_BYTES;
}

// The palette as the row conversions take it, and whether it is the gray
// ramp (each channel the identity), which needs no lookup.
struct PaletteWords {
    uint32_t words[256];
    bool grayRamp;
};

PaletteWords paletteWords(const RGBQUAD* palette) {
    PaletteWords p{};
    p.grayRamp = true;
    for (unsigned i = 0; i < 256; ++i) {
        const RGBQUAD& c = palette[i];
        p.words[i] = c.rgbBlue | (unsigned{c.rgbGreen} << 8) | (unsigned{c.rgbRed} << 16);
        p.grayRamp = p.grayRamp && c.rgbBlue == i && c.rgbGreen == i && c.rgbRed == i;
    }
    return p;
}

// One source row, from its pixel `first` for `count` pixels, into a canvas
// row at `out`.
void drawRow8(const uint8_t* src, int32_t first, int32_t count, const PaletteWords& palette,
              uint8_t* out) {
    const PixelRowKernels& k = pixelRowKernels();
    if (palette.grayRamp) {
        k.grayRow(src + first, count, out);
    } else {
        k.paletteRow(src + first, count, palette.words, out);
    }
}

void drawRow16(const uint8_t* src, int32_t first, int32_t count, uint8_t* out) {
    pixelRowKernels().rgb555Row(src + static_cast<size_t>(first) * 2, count, out);
}

void drawRow24(const uint8_t* src, int32_t first, int32_t count, uint8_t* out) {
    std::memcpy(out, src + static_cast<size_t>(first) * 3, static_cast<size_t>(count) * 3);
}

// This stand-in draws what the library asks of it: a whole bottom-up BI_RGB
// bitmap of 8, 16 or 24 bits, unscaled, copied. Anything else is refused.
bool supportedTransfer(const BITMAPINFOHEADER& h, int32_t destWidth, int32_t destHeight,
                       int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight,
                       uint32_t usage, uint32_t rop) {
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB) {
        return false;
    }
    if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24) return false;
    if (h.biWidth <= 0 || h.biHeight <= 0) return false;
    if (xSrc != 0 || ySrc != 0 || srcWidth != h.biWidth || srcHeight != h.biHeight) return false;
    if (destWidth != srcWidth || destHeight != srcHeight) return false;
    return usage == DIB_RGB_COLORS && rop == SRCCOPY;
}

}  // namespace

bool isLiveDC(HDC dc) {
    return dc != nullptr && liveContexts().count(dc) != 0;
}

int32_t StretchDIBits(HDC dc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight,
                      int32_t xSrc, int32_t ySrc, int32_t srcWidth, int32_t srcHeight,
                      const void* bits, const BITMAPINFO256* info, uint32_t usage, uint32_t rop) {
    if (!isLiveDC(dc) || bits == nullptr || info == nullptr) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (!supportedTransfer(h, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, usage, rop)) {
        return 0;
    }
    // Canvas columns [left, right) and picture rows [top, bottom), the
    // picture's top row being the bitmap's last.
    const int64_t left = std::max<int64_t>(0, xDest);
    const int64_t right = std::min<int64_t>(dc->width, int64_t{xDest} + h.biWidth);
    const int64_t top = std::max<int64_t>(0, yDest);
    const int64_t bottom = std::min<int64_t>(dc->height, int64_t{yDest} + h.biHeight);
    if (left >= right || top >= bottom) return 0;

    // Bitmap rows are padded to whole 32-bit words.
    const size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    const auto* base = static_cast<const uint8_t*>(bits);
    const auto first = static_cast<int32_t>(left - xDest);
    const auto count = static_cast<int32_t>(right - left);
    const PaletteWords palette = h.biBitCount == 8 ? paletteWords(info->bmiColors) : PaletteWords{};
    for (int64_t y = top; y < bottom; ++y) {
        const int64_t pictureRow = y - yDest;
        const uint8_t* src = base + static_cast<size_t>(h.biHeight - 1 - pictureRow) * stride;
        uint8_t* out = canvasRow(dc, static_cast<int32_t>(y)) + left * CANVAS_PIXEL_BYTES;
        switch (h.biBitCount) {
            case 8:
                drawRow8(src, first, count, palette, out);
                break;
            case 16:
                drawRow16(src, first, count, out);
                break;
            default:
                drawRow24(src, first, count, out);
                break;
        }
    }
    return static_cast<int32_t>(bottom - top);
}

}  // namespace vz::platform

using vz::platform::isLiveDC;

extern "C" {

HDC VzCreateMemoryDC(int32_t width, int32_t height) {
    return vz::platform::atCallBoundary<HDC>("VzCreateMemoryDC", nullptr, [&]() -> HDC {
        vz::platform::LibraryCall call;
        if (width < 1 || height < 1 || width > vz::platform::MAX_CANVAS_SIDE ||
            height > vz::platform::MAX_CANVAS_SIDE) {
            return nullptr;
        }
        auto* dc = new (std::nothrow) VzDeviceContext{width, height, {}};
        if (dc == nullptr) return nullptr;
        try {
            dc->pixels.assign(
                static_cast<size_t>(width) * height * vz::platform::CANVAS_PIXEL_BYTES, 0);
            vz::platform::liveContexts().insert(dc);
        } catch (...) {
            delete dc;
            return nullptr;
        }
        return dc;
    });
}

void VzDeleteDC(HDC dc) {
    vz::platform::atCallBoundary("VzDeleteDC", [&] {
        vz::platform::LibraryCall call;
        if (!isLiveDC(dc)) return;
        vz::platform::liveContexts().erase(dc);
        delete dc;
    });
}

int32_t VzDCGetPixel(HDC dc, int32_t x, int32_t y) {
    return vz::platform::atCallBoundary<int32_t>("VzDCGetPixel", -1, [&]() -> int32_t {
        vz::platform::LibraryCall call;
        if (!isLiveDC(dc) || x < 0 || y < 0 || x >= dc->width || y >= dc->height) return -1;
        const uint8_t* p = vz::platform::canvasRow(dc, y) +
                           static_cast<size_t>(x) * vz::platform::CANVAS_PIXEL_BYTES;
        return (int32_t{p[2]} << 16) | (int32_t{p[1]} << 8) | p[0];
    });
}

int32_t VzDCSavePNG(HDC dc, const char* path) {
    return vz::platform::atCallBoundary<int32_t>("VzDCSavePNG", -1, [&]() -> int32_t {
        vz::platform::LibraryCall call;
        if (!isLiveDC(dc) || path == nullptr || path[0] == '\0') return -1;
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(dc->width);
        image.height = static_cast<png_uint_32>(dc->height);
        image.format = PNG_FORMAT_BGR;
        int ok = png_image_write_to_file(&image, path, 0, dc->pixels.data(),
                                         dc->width * static_cast<png_int_32>(3), nullptr);
        png_image_free(&image);
        return ok ? 0 : -1;
    });
}

}  // extern "C"
