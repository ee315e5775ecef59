// 10,000 open and close cycles, local and remote: the process's descriptors
// do not grow and neither does its resident memory (nor the server's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "include/vzcam.h"
#include "tests/server/server_process.h"
#include "tests/soak/process_usage.h"

namespace {

constexpr int kWarmUp = 500;
constexpr int kCycles = 10000;
// Allocator and page-cache noise; a leak of even 100 bytes a cycle would
// show as about a megabyte.
constexpr long kMemorySlackKiB = 768;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers hold freed memory back on purpose (and find leaks
// themselves); only the descriptors are counted there.
constexpr bool kCountMemory = false;
#else
constexpr bool kCountMemory = true;
#endif

class OpenCloseSoak : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
        setenv("VZCAM_COM1", "sim", 1);
        setenv("VZCAM_VIDEO", "sim", 1);
    }
    vzcamd_test::TempDir profile_;
};

template <typename Cycle>
void soak(Cycle cycle, const char* what) {
    for (int i = 0; i < kWarmUp; ++i) ASSERT_EQ(cycle(), VZERR_OK) << what << " warm-up " << i;
    const int descriptors = soak::openDescriptors();
    const long memory = soak::residentKiB();
    for (int i = 0; i < kCycles; ++i) ASSERT_EQ(cycle(), VZERR_OK) << what << " cycle " << i;
    EXPECT_EQ(soak::openDescriptors(), descriptors) << what;
    if (kCountMemory) {
        EXPECT_LE(soak::residentKiB() - memory, kMemorySlackKiB) << what;
    }
}

TEST_F(OpenCloseSoak, LocalCamera) {
    soak(
        [] {
            int16_t handle = -1;
            int16_t result = VZOPEN("COM1", nullptr, 0, &handle);
            if (result != VZERR_OK) return result;
            CameraPosition position;
            result = VZGETCAMERAPOS(handle, &position);
            VZCLOSE(handle);
            return result;
        },
        "local");
}

TEST_F(OpenCloseSoak, RemoteCamera) {
    vzcamd_test::ServerProcess server;
    ASSERT_TRUE(server.started());
    const std::string name = server.cameraName();
    const std::string serverPid = std::to_string(server.pid());
    long serverMemory = 0;
    int serverDescriptors = 0;
    int cycles = 0;
    soak(
        [&] {
            int16_t handle = -1;
            int16_t result = VZOPEN(name.c_str(), "soak", 0, &handle);
            if (result != VZERR_OK) return result;
            CameraPosition position;
            result = VZGETCAMERAPOS(handle, &position);
            VZCLOSE(handle);
            if (++cycles == kWarmUp) {
                serverMemory = soak::residentKiB(serverPid);
                serverDescriptors = soak::openDescriptors(serverPid);
            }
            return result;
        },
        "remote");
    // Let the server see the last close before its descriptors are counted.
    for (int i = 0; i < 200 && soak::openDescriptors(serverPid) > serverDescriptors; ++i)
        usleep(10000);
    EXPECT_EQ(soak::openDescriptors(serverPid), serverDescriptors);
    if (kCountMemory) {
        EXPECT_LE(soak::residentKiB(serverPid) - serverMemory, kMemorySlackKiB);
    }
}

}  // namespace
