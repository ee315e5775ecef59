// The capture device: its formats, the synthetic scene with and without the
// built-in simulated camera, and real GStreamer pipelines.
#include "devices/video_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/vcc1_driver.h"
#include "sim/in_process_sim.h"
#include "tests/devices/capture_fixture.h"
#include "tests/support/eventually.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using testing::CaptureDevice;
using testing::headerOf;

// Drives the capture device through the fixture's helpers for open, format and frame, and through
// the raw video calls where a wrong length, pointer or handle has to be passed. Tests that read
// frames open a source and set a format first, because the format fixes the number of bytes a
// frame takes. Refusals are checked by starting from valid input and then reading back state that
// must not have changed. The last two tests also work a camera driver, whose in-process camera is
// shared with the scene: with its link closed the picture changes by itself, with it open the
// picture follows the pose.
TEST_F(CaptureDevice, SimIsTheDefaultAndDeliversEveryDepthAndSize) {
    ASSERT_EQ(open(nullptr), 0u);
    const BITMAPINFOHEADER initial = format();
    EXPECT_EQ(initial.biSize, 40u);
    EXPECT_EQ(initial.biPlanes, 1);
    EXPECT_EQ(initial.biCompression, BI_RGB);
    for (uint16_t bits : {8, 16, 24}) {
        for (int i : {0, 7, 15}) {
            // Gives 40 x 30, 320 x 240 and 640 x 480. Widths in multiples of 40 make each row a
            // multiple of 4 bytes even at 8 bits, so the sizes below need no row padding.
            const int w = 40 * (i + 1), h = 30 * (i + 1);
            ASSERT_EQ(setFormat(headerOf(w, h, bits)), 0u) << w << "x" << h << "x" << bits;
            const BITMAPINFOHEADER got = format();
            EXPECT_EQ(got.biWidth, w);
            EXPECT_EQ(got.biHeight, h);
            EXPECT_EQ(got.biBitCount, bits);
            EXPECT_EQ(got.biSizeImage, static_cast<uint32_t>(w * h * bits / 8));
            const std::vector<uint8_t> bytes = frame();
            ASSERT_EQ(bytes.size(), static_cast<size_t>(w * h * bits / 8));
            // A blank picture would have two equal halves.
            EXPECT_NE(std::memcmp(bytes.data(), bytes.data() + bytes.size() / 2, bytes.size() / 2),
                      0);
        }
    }
}

TEST_F(CaptureDevice, RefusesFormatsItCannotDeliverAndKeepsTheOldOne) {
    ASSERT_EQ(open("sim"), 0u);
    // Differs from the bad headers in size and depth, so the check at the end shows whether a
    // refused one took effect.
    ASSERT_EQ(setFormat(headerOf(160, 120, 16)), 0u);
    struct Bad {
        const char* what;
        BITMAPINFOHEADER header;
    };
    std::vector<Bad> bad;
    // Changes one field of an otherwise acceptable header, so a refusal can only come from that
    // field.
    auto with = [](auto change) {
        BITMAPINFOHEADER h = headerOf(320, 240, 24);
        change(h);
        return h;
    };
    bad.push_back({"32 bits", headerOf(320, 240, 32)});
    bad.push_back({"4 bits", headerOf(320, 240, 4)});
    bad.push_back({"width 0", headerOf(0, 240, 24)});
    bad.push_back({"too wide", headerOf(1281, 240, 24)});
    bad.push_back({"too high", headerOf(320, 961, 24)});
    // A negative height asks for rows from the top down; frames here start with the bottom row.
    bad.push_back({"top-down", headerOf(320, -240, 24)});
    bad.push_back({"compressed", with([](BITMAPINFOHEADER& h) { h.biCompression = 1; })});
    bad.push_back({"two planes", with([](BITMAPINFOHEADER& h) { h.biPlanes = 2; })});
    bad.push_back({"short header", with([](BITMAPINFOHEADER& h) { h.biSize = 12; })});
    bad.push_back({"image too small", with([](BITMAPINFOHEADER& h) { h.biSizeImage = 100; })});
    for (const Bad& b : bad) EXPECT_NE(setFormat(b.header), 0u) << b.what;
    BITMAPINFOHEADER h = headerOf(160, 120, 16);
    // The header repeats the format in force, so only the length, one byte short of 40, can be the
    // reason.
    EXPECT_NE(
        v.videoConfigure(handle, DVM_FORMAT, VIDEO_CONFIGURE_SET, nullptr, &h, 39, nullptr, 0), 0u);
    EXPECT_NE(
        v.videoConfigure(handle, DVM_FORMAT, VIDEO_CONFIGURE_SET, nullptr, nullptr, 40, nullptr, 0),
        0u);
    EXPECT_NE(v.videoConfigure(handle, 0x1234, VIDEO_CONFIGURE_SET, nullptr, &h, 40, nullptr, 0),
              0u);
    const BITMAPINFOHEADER kept = format();
    EXPECT_EQ(kept.biWidth, 160);
    EXPECT_EQ(kept.biBitCount, 16);
    // A size of zero is filled in by the device.
    BITMAPINFOHEADER noSize = headerOf(200, 150, 8);
    noSize.biSizeImage = 0;
    EXPECT_EQ(setFormat(noSize), 0u);
    EXPECT_EQ(format().biSizeImage, 200u * 150u);
}

TEST_F(CaptureDevice, AcceptsALogicalPaletteOf256Entries) {
    ASSERT_EQ(open("sim"), 0u);
    LOGPALETTE256 palette{};
    palette.palVersion = 0x0300;
    palette.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        // A falling ramp, 255 at entry 0 down to 0 at entry 255, so neither zeros nor a rising
        // grey ramp would pass the read-back.
        const auto level = static_cast<uint8_t>(255 - i);
        palette.palPalEntry[i] = PALETTEENTRY{level, level, level, 0};
    }
    // 1028 bytes are two 16-bit fields and 256 entries of 4 bytes.
    EXPECT_EQ(v.videoConfigure(handle, DVM_PALETTE, VIDEO_CONFIGURE_SET, nullptr, &palette, 1028,
                               nullptr, 0),
              0u);
    LOGPALETTE256 back{};
    EXPECT_EQ(v.videoConfigure(handle, DVM_PALETTE, VIDEO_CONFIGURE_GET, nullptr, &back, 1028,
                               nullptr, 0),
              0u);
    EXPECT_EQ(std::memcmp(&back, &palette, 1028), 0);
    EXPECT_NE(v.videoConfigure(handle, DVM_PALETTE, VIDEO_CONFIGURE_SET, nullptr, &palette, 100,
                               nullptr, 0),
              0u);
    palette.palVersion = 0x0200;
    EXPECT_NE(v.videoConfigure(handle, DVM_PALETTE, VIDEO_CONFIGURE_SET, nullptr, &palette, 1028,
                               nullptr, 0),
              0u);
}

TEST_F(CaptureDevice, RefusesBadBuffersHandlesAndSecondOpens) {
    ASSERT_EQ(open("sim"), 0u);
    ASSERT_EQ(setFormat(headerOf(80, 60, 24)), 0u);
    // One byte less than the 14400 a frame needs.
    std::vector<uint8_t> bytes(80 * 60 * 3 - 1);
    VIDEOHDR hdr{};
    hdr.lpData = bytes.data();
    hdr.dwBufferLength = static_cast<uint32_t>(bytes.size());
    EXPECT_NE(v.videoFrame(handle, &hdr), 0u);
    EXPECT_EQ(hdr.dwBytesUsed, 0u);
    hdr.lpData = nullptr;
    // The length is now right, which leaves the null data pointer as the reason for refusal.
    hdr.dwBufferLength = 80 * 60 * 3;
    EXPECT_NE(v.videoFrame(handle, &hdr), 0u);
    EXPECT_NE(v.videoFrame(handle, nullptr), 0u);
    EXPECT_NE(v.videoFrame(static_cast<uint16_t>(handle + 1), &hdr), 0u);
    uint16_t other = 0;
    EXPECT_NE(v.videoOpen(&other, 0, VIDEO_IN), 0u);
    EXPECT_EQ(v.videoClose(handle), 0u);
    opened = false;
    EXPECT_NE(v.videoClose(handle), 0u);
    EXPECT_NE(v.videoFrame(handle, &hdr), 0u);
    // Nothing is open any more, so this refusal is about device number 1 and not about a second
    // open.
    EXPECT_NE(v.videoOpen(&other, 1, VIDEO_IN), 0u);
}

TEST_F(CaptureDevice, NoneAndUnknownSourcesDoNotOpen) {
    EXPECT_NE(open("none"), 0u);
    EXPECT_NE(open("webcam"), 0u);
    // The failed opens must not leave the device taken.
    EXPECT_EQ(open("sim"), 0u);
}

TEST_F(CaptureDevice, WithoutTheSimulatedCameraThePatternMoves) {
    Vcc1Driver camera = serialVcc1Driver();
    camera.VCC1CLOSE();
    ASSERT_EQ(open("sim"), 0u);
    ASSERT_EQ(setFormat(headerOf(320, 240, 24)), 0u);
    const std::vector<uint8_t> first = frame();
    // Polls because two frames taken close together may still be equal.
    EXPECT_TRUE(eventually([&] { return frame() != first; }, 10s, 50ms));
}

// Waits until the simulated camera has stopped, for at most 10 s.
void awaitStill(const Vcc1Driver& camera) {
    // Pan (0x0200) and tilt (0x0800) are among the bits that must all be clear.
    eventually([&] { return (camera.VCC1GETSTATUS() & 0x0A80) == 0; }, 10s, 20ms);
}

TEST_F(CaptureDevice, TheSceneFollowsTheSimulatedCamera) {
    setenv("VZCAM_COM1", "sim", 1);
    Vcc1Driver camera = serialVcc1Driver();
    camera.VCC1CLOSE();
    ASSERT_EQ(camera.VCC1OPEN(0), 0);
    camera.VCC1SETPANSPEED(1000);
    camera.VCC1SETTILTSPEED(1000);
    // All three axes are set because the process's camera keeps its pose between tests.
    camera.VCC1SETPANPOS(600);
    camera.VCC1SETTILTPOS(289);
    camera.VCC1SETZOOMPOS(0);
    awaitStill(camera);
    ASSERT_EQ(open("sim"), 0u);
    ASSERT_EQ(setFormat(headerOf(640, 480, 24)), 0u);
    // Read while the camera rests, so that pose and frame belong together.
    const sim::SimPose before = *sim::inProcessSimCameraPose();
    const std::vector<uint8_t> first = frame();

    camera.VCC1SETPANPOS(700);
    awaitStill(camera);
    const sim::SimPose after = *sim::inProcessSimCameraPose();
    const std::vector<uint8_t> second = frame();
    // The shift of 100 pixels holds only if pan moved by exactly 100 and tilt not at all.
    ASSERT_EQ(after.pan - before.pan, 100);
    ASSERT_EQ(after.tilt, before.tilt);
    // At zoom 0 and 640 x 480 a pan of 100 units shifts the picture 100 pixels.
    const size_t row = 640 * 3;
    // Samples 13 rows, 0 to 444. Pixel x of the second frame is pixel x + 100 of the first; the
    // last 100 columns are newly in view and have no counterpart.
    for (int y = 0; y < 480; y += 37)
        EXPECT_EQ(
            std::memcmp(second.data() + y * row, first.data() + y * row + 100 * 3, (640 - 100) * 3),
            0)
            << "row " << y;
    // Without this a uniform picture would pass the row comparison.
    EXPECT_NE(second, first);

    // Tilting up moves the picture down, that is toward the buffer's start.
    camera.VCC1SETTILTPOS(339);
    awaitStill(camera);
    const std::vector<uint8_t> third = frame();
    // Tilt rose from 289 to 339, so row 0 now holds what row 50 held, and 430 rows remain to
    // compare.
    EXPECT_EQ(std::memcmp(third.data(), second.data() + 50 * row, (480 - 50) * row), 0);

    camera.VCC1SETZOOMPOS(128);
    awaitStill(camera);
    // Zoom changes the scale, so no plain shift can be compared, only that the picture differs.
    EXPECT_NE(frame(), third);
    camera.VCC1CLOSE();
    unsetenv("VZCAM_COM1");
}

}  // namespace
}  // namespace vz::devices
