#include "vzcam/frame_capture.h"

#include "vzcam/camera_call.h"

namespace vzcam_cli {

namespace {

// A byte pattern no camera picture repeats over a whole frame, so that a
// buffer still holding it after the call got no frame.
uint8_t untouchedByte(size_t i) {
    return static_cast<uint8_t>(0xA5 ^ (i * 131) ^ (i >> 9));
}

}  // namespace

Frame captureFrame(int16_t handle, const CaptureFormat& format) {
    Frame frame;
    frame.format = format;
    frame.bytes.resize(static_cast<size_t>(VZ_FRAME_BYTES(format.sizeIndex, format.depthIndex)));
    for (size_t i = 0; i < frame.bytes.size(); ++i) frame.bytes[i] = untouchedByte(i);
    checkCall("VZCAPTUREVIDEO", VZCAPTUREVIDEO(handle, &frame.format, frame.bytes.data()));
    for (size_t i = 0; i < frame.bytes.size() && !frame.delivered; ++i)
        frame.delivered = frame.bytes[i] != untouchedByte(i);
    return frame;
}

DrawnFrame::DrawnFrame(const Frame& frame) : dc_(VzCreateMemoryDC(frame.width(), frame.height())) {
    if (dc_ == nullptr) throw ToolFailure("cannot create a drawing canvas");
    VZDRAW(dc_, &frame.format, frame.bytes.data());
}

DrawnFrame::~DrawnFrame() {
    VzDeleteDC(dc_);
}

}  // namespace vzcam_cli
