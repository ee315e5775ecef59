// /live's H.264 encoder built from the settings ONVIF clients set: each
// launch description runs in a real GStreamer pipeline (a test picture in
// place of the camera's frames) and its output shows the size, the profile
// and a key frame every GOV length.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "vzcamd/video/rtsp_pipelines.h"

namespace vzcamd_test {
namespace {

using vzcamd::video::h264EncodeLaunch;
using vzcamd::video::h264EncoderName;
using vzcamd::video::RtspEncoding;

constexpr int SOURCE_RATE = 15;
constexpr int SOURCE_FRAMES = 30;

struct Encoded {
    int width = 0;
    int height = 0;
    std::string profile;
    int frames = 0;
    int keyFrames = 0;
    std::string error;
};

// The encoder's launch description with the camera's appsrc replaced by
// as many frames of a still test picture as the camera would give in two
// seconds.
Encoded encode(const RtspEncoding& encoding) {
    Encoded out;
    std::string launch = h264EncodeLaunch(encoding, false);
    const size_t convert = launch.find(" ! videoconvert");
    if (convert == std::string::npos) {
        out.error = "no videoconvert in " + launch;
        return out;
    }
    launch =
        "videotestsrc num-buffers=" + std::to_string(SOURCE_FRAMES) +
        " ! video/x-raw,format=BGR,width=640,height=480,framerate=" + std::to_string(SOURCE_RATE) +
        "/1" + launch.substr(convert) + " ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (!pipeline) {
        out.error = std::string("cannot parse ") + launch + ": " + error->message;
        g_error_free(error);
        return out;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(caps, "width", &out.width);
        gst_structure_get_int(caps, "height", &out.height);
        if (const char* profile = gst_structure_get_string(caps, "profile")) out.profile = profile;
        ++out.frames;
        if (!GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_DELTA_UNIT)) {
            ++out.keyFrames;
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* failed = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* why = nullptr;
        gst_message_parse_error(failed, &why, nullptr);
        out.error = why->message;
        g_error_free(why);
        gst_message_unref(failed);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

TEST(RtspEncoderSettings, TheEncoderMakesWhatWasSet) {
    gst_init(nullptr, nullptr);
    if (h264EncoderName() != "x264enc") GTEST_SKIP() << "x264enc is missing";
    struct Case {
        const char* name;
        int width, height, rate, bitrate, gov;
        const char* profile;
        int expectedWidth, expectedHeight;
        const char* expectedProfile;
        int expectedFrames;
    };
    const Case cases[] = {
        // The defaults: the source as it comes, a key frame every two seconds.
        {"defaults", 0, 0, 0, 0, 0, "", 640, 480, "constrained-baseline", 30},
        {"half size, Main, GOV 10", 320, 240, 0, 512, 10, "Main", 320, 240, "main", 30},
        {"quarter size, High, GOV 5, 5 frames/s", 160, 120, 5, 256, 5, "High", 160, 120, "high",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspEncoding encoding;
        encoding.framesPerSecond = SOURCE_RATE;
        encoding.width = c.width;
        encoding.height = c.height;
        encoding.encodeRate = c.rate;
        encoding.bitrateKbps = c.bitrate;
        encoding.govLength = c.gov;
        encoding.h264Profile = c.profile;
        const Encoded out = encode(encoding);
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.width, c.expectedWidth);
        EXPECT_EQ(out.height, c.expectedHeight);
        EXPECT_EQ(out.profile, c.expectedProfile);
        // Dropping to a lower rate may keep the last frame of the two seconds too.
        EXPECT_NEAR(out.frames, c.expectedFrames, 1);
        const int gov = c.gov > 0 ? c.gov : 2 * SOURCE_RATE;
        // A still picture has no scene cut: key frames come at the GOV
        // length alone.
        EXPECT_EQ(out.keyFrames, (out.frames + gov - 1) / gov);
    }
}

TEST(RtspEncoderSettings, TheDefaultsLeaveTheSourceUntouched) {
    gst_init(nullptr, nullptr);
    if (h264EncoderName().empty()) GTEST_SKIP() << "no H.264 encoder";
    RtspEncoding encoding;
    const std::string launch = h264EncodeLaunch(encoding, false);
    EXPECT_EQ(launch.find("videoscale"), std::string::npos) << launch;
    EXPECT_EQ(launch.find("videorate"), std::string::npos) << launch;
    EXPECT_EQ(launch.find("bitrate"), std::string::npos) << launch;
}

}  // namespace
}  // namespace vzcamd_test
