/*
 * Runs a GStreamer pipeline and hands out its frames as bottom-up bitmap rows. The start step
 * appends conversion, scaling, a caps filter and an application sink to the description, sets the
 * wanted layout on the filter and waits for the pipeline to play. Each capture then pulls samples
 * from the sink until one matches that layout, and copies it flipped. The pipeline and its
 * elements belong to one Parts object, whose destructor also cleans up after a start that fails
 * halfway.
 */
#include "devices/gst_capture_source.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds two waits: for the pipeline to play, and for it to stop when the parts are destroyed.
constexpr GstClockTime START_TIMEOUT = 5 * GST_SECOND;

// Initialises GStreamer once per process; a failure is remembered and not tried again.
bool gstreamerReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE; });
    return ready;
}

const char* gstFormatName(uint16_t bitCount) {
    switch (bitCount) {
        case 8:
            return "GRAY8";
        case 16:
            return "RGB15";  // 16-bit words x-r5-g5-b5 in host order, as the bitmap has it
        default:
            return "BGR";
    }
}

// Must name the same formats as gstFormatName: captureFrame compares samples with this value, so a
// mismatch would have every frame passed over until the timeout.
GstVideoFormat gstFormat(uint16_t bitCount) {
    switch (bitCount) {
        case 8:
            return GST_VIDEO_FORMAT_GRAY8;
        case 16:
            return GST_VIDEO_FORMAT_RGB15;
        default:
            return GST_VIDEO_FORMAT_BGR;
    }
}

// The caller owns the returned caps and must unref them.
GstCaps* capsFor(const FrameLayout& layout) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                               gstFormatName(layout.bitCount), "width", G_TYPE_INT, layout.width,
                               "height", G_TYPE_INT, layout.height, nullptr);
}

// Looks for an error without waiting. The message found is taken off the bus, so the same error is
// not reported by a second call.
bool busHasError(GstElement* pipeline, std::string* why = nullptr) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message == nullptr) return false;
    if (why != nullptr) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error != nullptr) {
            *why = error->message;
            g_error_free(error);
        }
    }
    gst_message_unref(message);
    return true;
}

// Copies a mapped frame upside down, row by row, honouring both strides.
void storeBottomUp(const GstVideoFrame& source, const FrameLayout& layout, uint8_t* frame) {
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 0));
    const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 0);
    // Pixel bytes only, without padding: 5 pixels of 24 bits give 15 bytes in a stride of 16, so
    // one byte per row is left to zero.
    const size_t rowBytes = static_cast<size_t>(layout.width) * layout.bytesPerPixel();
    for (int y = 0; y < layout.height; ++y) {
        // Source row 0 goes to the last row of the frame: with a height of 480 it lands at 479 x
        // stride.
        uint8_t* out = frame + static_cast<size_t>(layout.height - 1 - y) * layout.stride;
        std::memcpy(out, data + static_cast<ptrdiff_t>(y) * sourceStride, rowBytes);
        if (layout.stride > rowBytes) std::memset(out + rowBytes, 0, layout.stride - rowBytes);
    }
}

}  // namespace

struct GstCaptureSource::Parts {
    GstElement* pipeline = nullptr;
    GstElement* capsFilter = nullptr;
    GstAppSink* sink = nullptr;
    FrameLayout layout;

    ~Parts() {
        // An element has to be in the NULL state before its last reference goes, so the state
        // change comes before the unrefs.
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_element_get_state(pipeline, nullptr, nullptr, START_TIMEOUT);
        }
        if (capsFilter != nullptr) gst_object_unref(capsFilter);
        if (sink != nullptr) gst_object_unref(sink);
        if (pipeline != nullptr) gst_object_unref(pipeline);
    }
};

GstCaptureSource::GstCaptureSource(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here because Parts is an incomplete type in the header, and unique_ptr needs the
// complete one to delete it.
GstCaptureSource::~GstCaptureSource() = default;

std::unique_ptr<GstCaptureSource> GstCaptureSource::start(const std::string& description,
                                                          const FrameLayout& layout,
                                                          std::string* why) {
    // These two refusals leave *why untouched.
    if (!gstreamerReady() || description.empty()) return nullptr;
    // Conversion and scaling stand before the filter, so the source may deliver another format or
    // size than the layout. The two names are how the elements are found again below.
    const std::string full = description +
                             " ! videoconvert ! videoscale ! capsfilter name=vzcam_caps"
                             " ! appsink name=vzcam_sink";
    auto parts = std::make_unique<Parts>();
    parts->layout = layout;
    GError* error = nullptr;
    parts->pipeline =
        gst_parse_launch_full(full.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    // The parser returns a floating reference; sinking it makes it the owned one that the
    // destructor of Parts releases.
    if (parts->pipeline != nullptr) gst_object_ref_sink(parts->pipeline);
    const bool parseFailed = error != nullptr;
    if (error != nullptr) {
        if (why != nullptr) *why = error->message;
        g_error_free(error);
    }
    if (parseFailed || parts->pipeline == nullptr || !GST_IS_BIN(parts->pipeline)) return nullptr;
    parts->capsFilter = gst_bin_get_by_name(GST_BIN(parts->pipeline), "vzcam_caps");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(parts->pipeline), "vzcam_sink");
    if (parts->capsFilter == nullptr || sink == nullptr) {
        // Not yet stored in parts, so its reference has to be dropped by hand.
        if (sink != nullptr) gst_object_unref(sink);
        return nullptr;
    }
    parts->sink = GST_APP_SINK(sink);
    GstCaps* caps = capsFor(layout);
    g_object_set(parts->capsFilter, "caps", caps, nullptr);
    // The filter holds its own reference by now.
    gst_caps_unref(caps);
    // Keep only the newest frame, paced by the pipeline's clock.
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, "emit-signals", FALSE,
                 nullptr);

    if (gst_element_set_state(parts->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Called only to fetch the reason; the start has failed either way.
        busHasError(parts->pipeline, why);
        return nullptr;
    }
    const GstStateChangeReturn started =
        gst_element_get_state(parts->pipeline, nullptr, nullptr, START_TIMEOUT);
    // Live sources can answer NO_PREROLL, which counts as started. A pipeline still changing state
    // after the five seconds answers ASYNC and is refused.
    if (started != GST_STATE_CHANGE_SUCCESS && started != GST_STATE_CHANGE_NO_PREROLL) {
        busHasError(parts->pipeline, why);
        return nullptr;
    }
    if (busHasError(parts->pipeline, why)) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<GstCaptureSource>(new GstCaptureSource(std::move(parts)));
}

bool GstCaptureSource::captureFrame(uint8_t* frame, std::chrono::milliseconds timeout) {
    const FrameLayout& layout = parts_->layout;
    // Fixed once before the loop, so passed-over frames do not lengthen the wait: with a timeout
    // of 100 ms, an unsuitable frame after 40 ms leaves 60 ms for the next.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (busHasError(parts_->pipeline)) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        // The pull takes an unsigned time, in which a negative remainder would become an enormous
        // wait.
        if (left.count() <= 0) return false;
        GstSample* sample = gst_app_sink_try_pull_sample(parts_->sink, left.count());
        if (sample == nullptr) return false;  // timed out or the stream ended
        GstVideoInfo info;
        // Caps and buffer are borrowed from the sample, which therefore is released only after the
        // copy.
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // The order matters: info is filled by the caps parse and read only when that succeeded.
        const bool matches = caps != nullptr && buffer != nullptr &&
                             gst_video_info_from_caps(&info, caps) &&
                             GST_VIDEO_INFO_FORMAT(&info) == gstFormat(layout.bitCount) &&
                             GST_VIDEO_INFO_WIDTH(&info) == layout.width &&
                             GST_VIDEO_INFO_HEIGHT(&info) == layout.height;
        // Only frames of the layout asked for are stored; anything else is passed over.
        bool stored = false;
        if (matches) {
            GstVideoFrame mapped;
            // A buffer that cannot be mapped is treated like an unsuitable frame, and the loop
            // tries the next one.
            if (gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
                storeBottomUp(mapped, layout, frame);
                gst_video_frame_unmap(&mapped);
                stored = true;
            }
        }
        gst_sample_unref(sample);
        if (stored) return true;
    }
}

}  // namespace vz::devices
