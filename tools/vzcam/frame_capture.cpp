#include "frame_capture.h"

#include "camera_call.h"

namespace vzcam_cli {

Frame captureFrame(int16_t handle, const CaptureFormat& format) {
    Frame frame;
    frame.format = format;
    frame.bytes.assign(static_cast<size_t>(VZ_FRAME_BYTES(format.sizeIndex, format.depthIndex)), 0);
    checkCall("VZCAPTUREVIDEO", VZCAPTUREVIDEO(handle, &frame.format, frame.bytes.data()));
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
