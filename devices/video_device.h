// The capture device: videoOpen, videoClose, videoConfigure and videoFrame on
// device 0, with the records of the video capture interface; and capture
// devices as objects, one per local camera object, each with its own source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/bitmap_records.h"

namespace vz::devices {

// The bitmap records are the drawing layer's too; the capture interface
// speaks them as well.
using platform::BI_RGB;
using platform::BITMAPINFOHEADER;
using platform::LOGPALETTE256;
using platform::PALETTEENTRY;

// The frame header; lpData is a native pointer here, so the record is wider
// than the 40 bytes of the 16-bit original, field for field the same.
struct VIDEOHDR {
    void* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesUsed;
    uint32_t dwTimeCaptured;
    uint32_t dwUser;
    uint32_t dwFlags;
    uint32_t dwReserved[4];
};

constexpr uint32_t VIDEO_IN = 4;
constexpr uint16_t DVM_PALETTE = 0x1001;
constexpr uint16_t DVM_FORMAT = 0x1002;
constexpr uint32_t VIDEO_CONFIGURE_SET = 0x1000;
constexpr uint32_t VIDEO_CONFIGURE_GET = 0x2000;

// videoOpen's answer for a source that names no device (none) or one that
// is not there: a camera link may still be used without pictures.
constexpr uint32_t VIDEO_NOT_DETECTED = 7;

struct VideoDriver {
    // 0: open, *hVideo filled; VIDEO_NOT_DETECTED: no such device; other
    // values: failure.
    uint32_t (*videoOpen)(uint16_t* hVideo, uint32_t deviceIndex, uint32_t flags);
    uint32_t (*videoClose)(uint16_t hVideo);
    uint32_t (*videoConfigure)(uint16_t hVideo, uint16_t message, uint32_t flags,
                               uint32_t* returnValue, void* data1, uint32_t size1, void* data2,
                               uint32_t size2);
    // Fills hdr->lpData with one frame of the configured format.
    uint32_t (*videoFrame)(uint16_t hVideo, VIDEOHDR* hdr);
};

// The driver in use. The default chooses its source by VZCAM_VIDEO:
// "sim" (default, the synthetic scene), "gst:<pipeline>", or "none"; its
// synthetic scene follows the default camera link.
extern VideoDriver video;

VideoDriver defaultVideoDriver();

class CameraLink;

// One capture device, with the functions of VideoDriver (no device index).
// Its source is the text given (the forms of VZCAM_VIDEO), or VZCAM_VIDEO's
// at each open without one; its synthetic scene shows the view of the
// camera link given (the link's simulated head, else the pose the link last
// read), or a test pattern without one.
class CaptureDevice {
  public:
    CaptureDevice(std::optional<std::string> source, const CameraLink* link);
    ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    uint32_t open(uint16_t* hVideo, uint32_t flags);
    uint32_t close(uint16_t hVideo);
    uint32_t configure(uint16_t hVideo, uint16_t message, uint32_t flags, uint32_t* returnValue,
                       void* data1, uint32_t size1);
    uint32_t frame(uint16_t hVideo, VIDEOHDR* hdr);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vz::devices
