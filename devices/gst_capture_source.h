// A capture source made of a GStreamer source description: the description
// is followed by conversion and scaling to one layout and an application
// sink. The pipeline runs from start until the object is gone. A new layout
// takes a new pipeline: renegotiating a running one can leave the source in
// the format it chose for the old layout (gray, for instance) for good.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "devices/frame_layout.h"

namespace vz::devices {

class GstCaptureSource {
  public:
    // The pipeline playing, or null when it cannot be built or does not start,
    // with GStreamer's reason in *why when it gave one ("Cannot identify
    // device '/dev/video0'.", "no element \"v4l2src\"").
    static std::unique_ptr<GstCaptureSource> start(const std::string& description,
                                                   const FrameLayout& layout,
                                                   std::string* why = nullptr);
    ~GstCaptureSource();
    GstCaptureSource(const GstCaptureSource&) = delete;
    GstCaptureSource& operator=(const GstCaptureSource&) = delete;

    // Waits up to timeout for a frame of the current layout and stores it
    // bottom-up; false when none came, the stream ended or failed.
    bool captureFrame(uint8_t* frame, std::chrono::milliseconds timeout);

    struct Parts;

  private:
    explicit GstCaptureSource(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace vz::devices
