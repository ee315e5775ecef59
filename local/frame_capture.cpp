// One still frame from a camera's capture device into the caller's buffer. The
// device is reconfigured only when size or depth differ from the format last
// set, and 8-bit frames get a gray palette once per opening of the device.
#include <cstring>
#include <string>

#include "devices/video_device.h"
#include "interface/frame_format.h"
#include "local/local_forms.h"
#include "local/local_state.h"
#include "platform/error_detail.h"

namespace vz {

namespace {

bool cacheHolds(const LocalCameraCore& c, const CaptureFormat& format)
    REQUIRES(platform::libraryMutex()) {
    const FormatCache& cache = c.state.formatCache;
    return cache.imageSize != 0 && cache.sizeIndex == format.sizeIndex &&
           cache.depthIndex == format.depthIndex;
}

uint32_t configure(LocalCameraCore& c, uint16_t message, uint32_t flags, void* data, uint32_t size)
    REQUIRES(platform::libraryMutex()) {
    return c.videoConfigure(c.hVideo, message, flags, data, size);
}

uint32_t sendGrayPalette(LocalCameraCore& c) REQUIRES(platform::libraryMutex()) {
    devices::LOGPALETTE256 palette{};
    palette.palVersion = 0x0300;
    palette.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        const uint8_t level = static_cast<uint8_t>(i);
        palette.palPalEntry[i] = devices::PALETTEENTRY{level, level, level, 0};
    }
    return configure(c, devices::DVM_PALETTE, devices::VIDEO_CONFIGURE_SET, &palette,
                     sizeof palette);
}

}  // namespace

int16_t setCaptureFormat(LocalCameraCore& c, const CaptureFormat& format) {
    if (cacheHolds(c, format)) return VZERR_OK;
    const FrameSize& size = frameSizeTable[format.sizeIndex];
    const int32_t imageSize = frameByteCount(format);

    // Only size, depth and image size change; the rest stays as the device
    // reported it.
    devices::BITMAPINFOHEADER header{};
    if (configure(c, devices::DVM_FORMAT, devices::VIDEO_CONFIGURE_GET, &header, sizeof header) !=
        0) {
        return VZERR_VIDEOFORMAT;
    }
    header.biWidth = size.width;
    header.biHeight = size.height;
    header.biBitCount = static_cast<uint16_t>(bitDepthTable[format.depthIndex]);
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    if (configure(c, devices::DVM_FORMAT, devices::VIDEO_CONFIGURE_SET, &header, sizeof header) !=
        0) {
        return VZERR_VIDEOFORMAT;
    }
    if (format.depthIndex == 0 && c.grayPaletteSent == 0) {
        if (sendGrayPalette(c) != 0) return VZERR_VIDEOFORMAT;
        c.grayPaletteSent = 1;
    }
    c.state.formatCache =
        FormatCache{format.sizeIndex, format.depthIndex, size.width, size.height, imageSize};
    return VZERR_OK;
}

int16_t localCaptureFrame(LocalCameraCore& c, CameraSlot& slot, const CaptureFormat* format,
                          void* frameBuffer) {
    if (slot.holdsVideo == 0) {
        platform::setErrorDetail(c.videoAbsence.empty() ? std::string("no capture device")
                                                        : c.videoAbsence);
        return VZERR_VIDEOOPEN;
    }
    if (const int16_t r = setCaptureFormat(c, *format); r != VZERR_OK) return r;
    devices::VIDEOHDR header;
    std::memset(&header, 0, sizeof header);
    header.lpData = frameBuffer;
    header.dwBufferLength = static_cast<uint32_t>(c.state.formatCache.imageSize);
    return c.videoFrame(c.hVideo, &header) != 0 ? VZERR_VIDEOFRAME : VZERR_OK;
}

int16_t localCaptureFrame(CameraSlot& slot, const CaptureFormat* format, void* frameBuffer) {
    return localCaptureFrame(defaultLocalCamera(), slot, format, frameBuffer);
}

}  // namespace vz
