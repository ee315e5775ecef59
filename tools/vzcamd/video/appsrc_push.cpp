#include "vzcamd/video/appsrc_push.h"

#include <gst/app/gstappsrc.h>

#include <cmath>

namespace vzcamd::video {

namespace {

void releaseFrame(gpointer frame) {
    delete static_cast<SharedFrame*>(frame);
}

// The pipeline's running time now, or none until the element plays. Its
// clock alone is no sign: on the way to PLAYING a bin hands the clock to
// every child first and the base times only as it reaches each, the source
// last; a running time taken in between is the clock's whole age (the
// appsrc's own do-timestamp takes the same), and it would put that frame
// and every later one on the grid as far ahead of the sinks, which hold
// them back for good.
GstClockTime runningTime(GstElement* element) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(element, &state, nullptr, 0);
    if (state != GST_STATE_PLAYING) return GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    return now >= base ? now - base : 0;
}

}  // namespace

bool pushFrame(GstElement* appsrc, const VideoFrame& frame, FrameClock& clock) {
    const GstClockTime now = runningTime(appsrc);
    if (!GST_CLOCK_TIME_IS_VALID(now)) return false;
    const GstClockTime duration = GST_SECOND / static_cast<GstClockTime>(clock.framesPerSecond);
    // Never ahead of the running time: a sink that syncs would hold it back.
    auto index = static_cast<int64_t>(now / duration);
    if (index <= clock.lastIndex) index = clock.lastIndex + 1;
    clock.lastIndex = index;
    auto* owner = new SharedFrame(frame.pixels);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(frame.pixels->data()), frame.byteCount(), 0,
        frame.byteCount(), owner, releaseFrame);
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(index) * duration;
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    GST_BUFFER_DURATION(buffer) = duration;
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer) == GST_FLOW_OK;
}

bool pushUnit(GstElement* appsrc, const EncodedUnit& unit, bool& keyFrameSeen) {
    const GstClockTime now = runningTime(appsrc);
    if (!GST_CLOCK_TIME_IS_VALID(now)) return false;
    if (!keyFrameSeen && !unit.keyFrame) return false;
    keyFrameSeen = true;
    auto* owner = new SharedFrame(unit.bytes);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(unit.bytes->data()), unit.bytes->size, 0,
        unit.bytes->size, owner, releaseFrame);
    GST_BUFFER_PTS(buffer) = now;
    GST_BUFFER_DTS(buffer) = now;
    if (!unit.keyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer) == GST_FLOW_OK;
}

}  // namespace vzcamd::video
