// The GStreamer capture source with real pipelines.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/devices/capture_fixture.h"

// GLib and GStreamer are not built for the thread sanitizer, so it cannot see
// their own synchronisation; races reported inside them are not ours.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\nrace:libgstapp-1.0.so\nrace:libgstvideo-1.0.so\n"
           "race:libgstvideotestsrc.so\nrace:libgstvideoconvertscale.so\n"
           "race:libgstcoreelements.so\nrace:liborc-0.4.so\n"
           "mutex:libglib-2.0.so\ndeadlock:libglib-2.0.so\n";
}

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using testing::CaptureDevice;
using testing::headerOf;
using testing::pixelAt;
using testing::Rgb;

class GstreamerSource : public CaptureDevice {};

TEST_F(GstreamerSource, DeliversEveryDepthBottomUp) {
    ASSERT_EQ(open("gst:videotestsrc pattern=smpte"), 0u);
    for (uint16_t bits : {24, 8, 16, 24}) {
        ASSERT_EQ(setFormat(headerOf(160, 120, bits)), 0u);
        uint32_t result = 1;
        const std::vector<uint8_t> bytes = frame(&result);
        ASSERT_EQ(result, 0u) << bits;
        ASSERT_EQ(bytes.size(), 160u * 120u * bits / 8);
        // The picture's top-left is the light gray bar, its bottom-left the
        // dark blue block: so the last row in the buffer is the top.
        const Rgb top = pixelAt(bytes, 160, bits, 119, 2);
        const Rgb bottom = pixelAt(bytes, 160, bits, 0, 2);
        EXPECT_GT(top.r, 150) << bits;
        EXPECT_NEAR(top.r, top.g, 16) << bits;
        EXPECT_NEAR(top.g, top.b, 16) << bits;
        EXPECT_LT(bottom.r + bottom.g + bottom.b, 300) << bits;
        EXPECT_LT(bottom.r + bottom.g + bottom.b, top.r + top.g + top.b - 150) << bits;
        if (bits != 8) {
            EXPECT_GT(bottom.b, bottom.r) << bits;
        }
    }
}

TEST_F(GstreamerSource, ScalesToTheLargestFormat) {
    ASSERT_EQ(open("gst:videotestsrc"), 0u);
    ASSERT_EQ(setFormat(headerOf(640, 480, 24)), 0u);
    EXPECT_EQ(frame().size(), 640u * 480u * 3u);
    ASSERT_EQ(setFormat(headerOf(40, 30, 8)), 0u);
    EXPECT_EQ(frame().size(), 40u * 30u);
}

TEST_F(GstreamerSource, PipelinesThatDoNotStartDoNotOpen) {
    for (const char* source : {"gst:", "gst:nosuchelement", "gst:videotestsrc ! nosuchfilter",
                               "gst:audiotestsrc", "gst:videotestsrc ! video/x-raw,width=0"}) {
        EXPECT_NE(open(source), 0u) << source;
        if (opened) v.videoClose(handle);
        opened = false;
    }
}

TEST_F(GstreamerSource, APipelineThatStopsMakesFramesFailPromptly) {
    ASSERT_EQ(open("gst:videotestsrc num-buffers=3"), 0u);
    uint32_t result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        frame(&result);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);  // bounded, not a speed test
    }
    EXPECT_NE(result, 0u);
}

}  // namespace
}  // namespace vz::devices
