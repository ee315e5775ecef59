/*
 * Checks a requested bitmap header against what the device delivers, derives the row and image
 * sizes, and writes a layout back as a header.
 */
#include "devices/frame_layout.h"

namespace vz::devices {

bool layoutFromHeader(const BITMAPINFOHEADER& h, FrameLayout* layout) {
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return false;
    if (h.biPlanes != 1 || h.biCompression != BI_RGB) return false;
    if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24) return false;
    if (h.biWidth < 1 || h.biWidth > VIDEO_MAX_WIDTH) return false;
    // A top-down bitmap has a negative height, so it is refused here.
    if (h.biHeight < 1 || h.biHeight > VIDEO_MAX_HEIGHT) return false;
    FrameLayout l;
    l.width = h.biWidth;
    l.height = h.biHeight;
    l.bitCount = h.biBitCount;
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words
    // or 16 bytes.
    l.stride = (static_cast<uint32_t>(l.width) * l.bitCount + 31) / 32 * 4;
    l.imageSize = l.stride * static_cast<uint32_t>(l.height);
    if (h.biSizeImage != 0 && h.biSizeImage < l.imageSize) return false;
    *layout = l;
    return true;
}

BITMAPINFOHEADER headerFromLayout(const FrameLayout& l) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = l.width;
    h.biHeight = l.height;
    h.biPlanes = 1;
    h.biBitCount = l.bitCount;
    h.biCompression = BI_RGB;
    h.biSizeImage = l.imageSize;
    return h;
}

}  // namespace vz::devices
