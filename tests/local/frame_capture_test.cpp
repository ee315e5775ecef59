// Frame capture: the format set on the capture device, the cache that avoids
// setting it again, the gray palette once per opening, and the failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "include/vzcam.h"
#include "local/local_state.h"
#include "tests/local/scripted_devices.h"

namespace vztest {
namespace {

using ::testing::ElementsAre;

// The configure calls as they appear in the script's record. A full format change reads the
// device's format, writes it back changed and, for gray, sends the palette before the frame is
// taken.
const char* const GET = "videoConfigure FORMAT GET";
const char* const SET = "videoConfigure FORMAT SET";
const char* const PALETTE = "videoConfigure PALETTE SET";

class FrameCaptureTest : public LocalBackEndTest {
  protected:
    void SetUp() override {
        LocalBackEndTest::SetUp();
        handle = open(nullptr);
        ASSERT_EQ(lastResult, VZERR_OK);
        script().take();
        // The buffer has the maximum frame size, so each size and depth used by the tests fits.
        frame.assign(VZ_FRAME_MAX_BYTES, 0);
    }
    int16_t capture(int16_t size, int16_t depth, int16_t p1 = 0, int16_t p2 = 0) {
        CaptureFormat format{size, depth, p1, p2};
        return VZCAPTUREVIDEO(handle, &format, frame.data());
    }
    std::string frameCall(int32_t bytes) { return "videoFrame " + std::to_string(bytes); }
    int16_t handle = -1;
    std::vector<uint8_t> frame;
};

TEST_F(FrameCaptureTest, FirstGrayCaptureSetsFormatAndPalette) {
    // Fields the device reports and nobody changes.
    auto& device = script().deviceFormat;
    device.biCompression = 0;
    // Odd values set before the capture show that the library edits the format it read from the
    // device and does not build a new one.
    device.biXPelsPerMeter = 1234;
    device.biYPelsPerMeter = -5;
    device.biClrUsed = 17;
    device.biClrImportant = 3;
    ASSERT_EQ(capture(0, 0), VZERR_OK);
    // Size 0 is 40 by 30 pixels, and gray takes one byte each: 1200.
    EXPECT_THAT(script().take(), ElementsAre(GET, SET, PALETTE, frameCall(1200)));
    EXPECT_EQ(device.biSize, 40u);
    EXPECT_EQ(device.biWidth, 40);
    EXPECT_EQ(device.biHeight, 30);
    EXPECT_EQ(device.biPlanes, 1);
    EXPECT_EQ(device.biBitCount, 8);
    EXPECT_EQ(device.biSizeImage, 1200u);
    EXPECT_EQ(device.biXPelsPerMeter, 1234);
    EXPECT_EQ(device.biYPelsPerMeter, -5);
    EXPECT_EQ(device.biClrUsed, 17u);
    EXPECT_EQ(device.biClrImportant, 3u);

    const auto& palette = script().lastPalette;
    EXPECT_EQ(palette.palVersion, 0x0300);
    EXPECT_EQ(palette.palNumEntries, 256);
    // Entry i has red, green and blue all equal to i, so a pixel's byte value is its gray level.
    for (int i = 0; i < 256; ++i) {
        const auto& e = palette.palPalEntry[i];
        ASSERT_TRUE(e.peRed == i && e.peGreen == i && e.peBlue == i && e.peFlags == 0) << i;
    }
    // The frame header carries the caller's buffer and nothing else.
    const auto& h = script().lastFrame;
    EXPECT_EQ(h.lpData, frame.data());
    EXPECT_EQ(h.dwBufferLength, 1200u);
    EXPECT_EQ(h.dwBytesUsed, 0u);
    EXPECT_EQ(h.dwFlags, 0u);
    EXPECT_EQ(h.dwUser, 0u);
}

TEST_F(FrameCaptureTest, UnchangedSizeAndDepthMakeNoConfigureCall) {
    ASSERT_EQ(capture(7, 1), VZERR_OK);
    script().take();
    ASSERT_EQ(capture(7, 1), VZERR_OK);
    ASSERT_EQ(capture(7, 1, 99, -4), VZERR_OK);  // server parameters do not count
    // Size 7 has 76800 pixels and depth 1 takes two bytes each, hence 153600.
    EXPECT_THAT(script().take(), ElementsAre(frameCall(153600), frameCall(153600)));
}

TEST_F(FrameCaptureTest, DepthChangesReconfigureButPaletteGoesOncePerOpening) {
    struct Step {
        int16_t size, depth;
        std::vector<std::string> calls;
    };
    // Depth 0, 1 and 2 take one, two and three bytes per pixel: size 3 has 19200 pixels, so 19200
    // bytes in gray and 38400 at depth 1. The palette goes out at the first gray step only; the
    // later gray steps set the format without it. The steps build on each other and must keep
    // their order.
    const Step steps[] = {
        {3, 1, {GET, SET, "videoFrame 38400"}}, {3, 0, {GET, SET, PALETTE, "videoFrame 19200"}},
        {3, 1, {GET, SET, "videoFrame 38400"}}, {3, 0, {GET, SET, "videoFrame 19200"}},
        {4, 0, {GET, SET, "videoFrame 30000"}}, {15, 2, {GET, SET, "videoFrame 921600"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.size) + "/" + std::to_string(s.depth));
        ASSERT_EQ(capture(s.size, s.depth), VZERR_OK);
        EXPECT_EQ(script().take(), s.calls);
    }
    EXPECT_EQ(script().deviceFormat.biBitCount, 24);
    EXPECT_EQ(script().deviceFormat.biSizeImage, 921600u);
    EXPECT_EQ(script().deviceFormat.biWidth, 640);
    EXPECT_EQ(script().deviceFormat.biHeight, 480);
}

TEST_F(FrameCaptureTest, ReopeningTheDeviceEmptiesTheCacheAndSendsThePaletteAgain) {
    ASSERT_EQ(capture(0, 0), VZERR_OK);
    const int16_t second = open("COM1");  // shares the open device: cache kept
    ASSERT_EQ(capture(0, 0), VZERR_OK);
    // The first handle still uses the capture device, so it stays open here and closes only with
    // the next VZCLOSE.
    VZCLOSE(second);
    script().take();
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("videoClose 81"));
    EXPECT_EQ(vz::grayPaletteSent, 0);
    handle = open(nullptr);
    ASSERT_EQ(capture(0, 0), VZERR_OK);
    EXPECT_THAT(script().take(), ElementsAre("videoOpen 0 4", GET, SET, PALETTE, frameCall(1200)));
}

TEST_F(FrameCaptureTest, ConfigureFailuresLeaveTheCacheAndRetry) {
    struct Case {
        const char* what;
        std::deque<uint32_t> answers;
        std::vector<std::string> failedCalls;
    };
    // Each configure call takes the next answer, and a nonzero one fails it. {0, 6} lets the read
    // succeed and the write fail, and the sequence ends there: no palette and no frame call.
    const Case cases[] = {
        {"format read", {1}, {GET}},
        {"format write", {0, 6}, {GET, SET}},
        {"palette", {0, 0, 1}, {GET, SET, PALETTE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Depth 2 needs no palette, so the palette is still unsent when the gray capture below is
        // tried.
        ASSERT_EQ(capture(2, 2), VZERR_OK);  // a format in the cache
        script().take();
        script().configureAnswers = c.answers;
        EXPECT_EQ(capture(1, 0), VZERR_VIDEOFORMAT);
        EXPECT_EQ(script().take(), c.failedCalls);
        EXPECT_EQ(vz::grayPaletteSent, 0);
        // The cache keeps size 2 even when only the palette failed, after the device had already
        // taken the new format. That is what makes the retry set everything again.
        EXPECT_EQ(vz::localCameraState.formatCache.sizeIndex, 2);
        // The next capture goes through the whole setting again.
        ASSERT_EQ(capture(1, 0), VZERR_OK);
        EXPECT_THAT(script().take(), ElementsAre(GET, SET, PALETTE, frameCall(4800)));
        // Fresh opening for the next case.
        VZCLOSE(handle);
        // The successful retry has sent the palette. Without a new opening the next case would not
        // see the PALETTE call it expects.
        handle = open(nullptr);
        script().take();
    }
}

TEST_F(FrameCaptureTest, FrameFailureIsReportedAndTheFormatStaysSet) {
    script().frameResult = 3;
    EXPECT_EQ(capture(5, 2), VZERR_VIDEOFRAME);
    script().frameResult = 0;
    script().take();
    EXPECT_EQ(capture(5, 2), VZERR_OK);
    // The failed frame came after the format was set and cached, so the second capture makes the
    // frame call alone, for 129600 bytes.
    EXPECT_THAT(script().take(), ElementsAre(frameCall(240 * 180 * 3)));
}

TEST_F(FrameCaptureTest, CaptureIgnoresTheControlLock) {
    const int16_t owner = open("COM1");
    // The lock belongs to another handle, yet the capture succeeds: the lock guards the camera's
    // controls, not the video.
    ASSERT_EQ(VZLOCK(owner, 1), VZERR_OK);
    EXPECT_EQ(capture(0, 2), VZERR_OK);
}

}  // namespace
}  // namespace vztest
