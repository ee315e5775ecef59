// One remote handle shared by many threads against the real server: every
// call gets the reply to its own request, and none of them hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"

namespace vzcamd_test {
namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 12;

const CameraOptions STORED{300, 200, 5, 2, 0, 1, 0, 1};

// Each thread captures in a format of its own, so that a frame meant for
// another thread arrives with a length this call does not expect.
CaptureFormat formatOfThread(int thread) {
    return CaptureFormat{static_cast<int16_t>(thread % 4), static_cast<int16_t>(thread % 3), 0, 0};
}

// One thread's calls on the shared handle; the first wrong answer, or "".
std::string hammer(int16_t handle, int thread) {
    const CaptureFormat format = formatOfThread(thread);
    std::vector<uint8_t> frame(VZ_FRAME_BYTES(format.sizeIndex, format.depthIndex) + 1, 0xEE);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string where =
            "thread " + std::to_string(thread) + " round " + std::to_string(round) + ": ";
        CameraOptions options{};
        if (int16_t r = VZGETCAMERAOPT(handle, &options); r != VZERR_OK)
            return where + "options " + std::to_string(r);
        if (!sameBytes(&options, &STORED, sizeof options)) return where + "options differ";
        CameraPosition position{};
        if (int16_t r = VZGETCAMERAPOS(handle, &position); r != VZERR_OK)
            return where + "position " + std::to_string(r);
        if (position.pan < -500 || position.pan > 500 || position.tilt < -200 ||
            position.tilt > 200 || position.zoom < 0 || position.zoom > 128)
            return where + "position out of range";
        if (int16_t r = VZCAPTUREVIDEO(handle, &format, frame.data()); r != VZERR_OK)
            return where + "capture " + std::to_string(r);
        if (frame.back() != 0xEE) return where + "capture wrote past its frame";
        if (int16_t r = VZSETCAMERAOPT(handle, &STORED); r != VZERR_OK)
            return where + "store " + std::to_string(r);
        if (int16_t r = VZCONTROL(handle, VZCTRL_FOCUSAUTO); r != VZERR_OK)
            return where + "control " + std::to_string(r);
    }
    return "";
}

TEST(SharedHandle, ManyThreadsOnOneHandleEachGetTheirOwnReplies) {
    ServerProcess server({}, {}, 120s);
    ASSERT_TRUE(server.started()) << server.log();
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    ASSERT_EQ(VZSETCAMERAOPT(camera.handle(), &STORED), VZERR_OK);

    std::vector<std::future<std::string>> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.push_back(std::async(std::launch::async, hammer, camera.handle(), t));
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    bool allReturned = true;
    for (auto& t : threads)
        allReturned = t.wait_until(deadline) == std::future_status::ready && allReturned;
    // Calls stuck on a connection out of step end when the server goes.
    if (!allReturned) server.stop(SIGKILL);
    EXPECT_TRUE(allReturned) << "calls on the shared handle hung";
    for (auto& t : threads) EXPECT_EQ(t.get(), "");

    // The connection is still in step afterwards.
    CameraOptions options{};
    if (allReturned) {
        ASSERT_EQ(VZGETCAMERAOPT(camera.handle(), &options), VZERR_OK);
        EXPECT_TRUE(sameBytes(&options, &STORED, sizeof options));
    }
}

}  // namespace
}  // namespace vzcamd_test
