#include "interface/frame_drawing.h"

#include <cstring>

#include "include/vzcam.h"
#include "interface/frame_format.h"
#include "platform/call_boundary.h"
#include "platform/library_lock.h"

namespace vz {

platform::BITMAPINFO256 drawInfo;
int16_t drawInfoReady;

namespace {

// The constant part: built once, so that a frame costs only three header
// fields and one transfer.
void prepareDrawInfo() {
    drawInfo.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
    drawInfo.bmiHeader.biPlanes = 1;
    drawInfo.bmiHeader.biCompression = platform::BI_RGB;
    for (int i = 0; i < 256; ++i) {
        platform::RGBQUAD& entry = drawInfo.bmiColors[i];
        entry.rgbRed = entry.rgbGreen = entry.rgbBlue = static_cast<uint8_t>(i);
    }
    drawInfoReady = 1;
}

}  // namespace

}  // namespace vz

// An invalid format (which would index outside the size and depth tables)
// and a null format draw nothing; so do a null or unknown device context,
// which StretchDIBits refuses. The result is 0 in every case.
extern "C" int16_t VZDRAW(HDC hdc, const CaptureFormat* format, const void* frameBuffer) {
    // Answers 0 whatever happens, a failure inside too.
    return vz::platform::atCallBoundary<int16_t>("VZDRAW", 0, [&]() -> int16_t {
        vz::platform::LibraryCall call;
        if (format == nullptr) return 0;
        CaptureFormat f;
        std::memcpy(&f, format, sizeof f);
        if (!vz::isValidFormat(f)) return 0;
        if (vz::drawInfoReady == 0) vz::prepareDrawInfo();
        const vz::FrameSize& size = vz::frameSizeTable[f.sizeIndex];
        vz::drawInfo.bmiHeader.biWidth = size.width;
        vz::drawInfo.bmiHeader.biHeight = size.height;
        vz::drawInfo.bmiHeader.biBitCount = static_cast<uint16_t>(vz::bitDepthTable[f.depthIndex]);
        (void)vz::platform::StretchDIBits(hdc, 0, 0, size.width, size.height, 0, 0, size.width,
                                          size.height, frameBuffer, &vz::drawInfo,
                                          vz::platform::DIB_RGB_COLORS, vz::platform::SRCCOPY);
        return 0;
    });
}
