// Hands video frames to a GStreamer appsrc without copying their pixels:
// the buffer holds the frame's shared pointer until the pipeline lets go.
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "vzcamd/video/frame_source.h"
#include "vzcamd/video/video_frame.h"

namespace vzcamd::video {

// The timestamps of one appsrc: frames sit on a regular grid of the rate,
// close to the pipeline's running time, so that players read the asked
// rate even though captures arrive with some jitter.
struct FrameClock {
    int framesPerSecond = 15;
    int64_t lastIndex = -1;
};

// Safe from any thread; the appsrc may be in any state. A frame that comes
// before the appsrc plays is dropped: no running time can be had for it
// yet (see appsrc_push.cpp), and a live source shows frames from PLAYING
// on anyway. False when the frame is dropped or the appsrc refuses the
// buffer (it is shutting down).
bool pushFrame(GstElement* appsrc, const VideoFrame& frame, FrameClock& clock);

// An encoded unit to an appsrc that sends units on as they are, stamped
// at the pipeline's running time. Units before the first key frame the
// appsrc takes are dropped (nothing could decode them), and so are those
// before it plays; keyFrameSeen starts false for each appsrc.
bool pushUnit(GstElement* appsrc, const EncodedUnit& unit, bool& keyFrameSeen);

}  // namespace vzcamd::video
