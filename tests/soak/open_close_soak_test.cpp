// 10,000 open and close cycles, local and remote: the process's descriptors
// do not grow and neither does its resident memory (nor the server's).
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "tests/server/server_process.h"
#include "tests/support/proc_readings.h"

namespace {

using vz::test_support::openDescriptors;
using vz::test_support::residentKiB;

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

// The memory bound is measured against a warm-up in the same processes, not
// guarded by running alone: the first cycles fill caches, buffers and
// allocator arenas (more arenas when threads contend, as on a busy machine),
// so the warm-up goes on in rounds until a round adds less than
// kSettledKiB to every process watched. A steady leak does not stop it
// settling for long: at 100 bytes a cycle a round adds about 50 KiB.
constexpr int kWarmUpRound = 500;
constexpr int kWarmUpRoundsAtMost = 8;
constexpr long kSettledKiB = kMemorySlackKiB / 8;

// The resident memory of the processes a soak watches, in KiB.
using MemoryReadings = std::function<std::vector<long>()>;

// This process's resident memory once the allocator has handed back what
// is free: what stays is what the cycles keep.
long ownResidentKiB() {
    malloc_trim(0);
    return residentKiB();
}

bool settled(const std::vector<long>& before, const std::vector<long>& after) {
    for (size_t i = 0; i < before.size(); ++i) {
        if (after[i] - before[i] >= kSettledKiB) return false;
    }
    return true;
}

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
void warmUp(Cycle& cycle, const MemoryReadings& memory, const char* what) {
    std::vector<long> before = memory();
    for (int round = 0; round < kWarmUpRoundsAtMost; ++round) {
        for (int i = 0; i < kWarmUpRound; ++i)
            ASSERT_EQ(cycle(), VZERR_OK)
                << what << " warm-up " << round * kWarmUpRound + i << ": " << VzLastErrorDetail();
        const std::vector<long> after = memory();
        if (settled(before, after)) return;
        before = after;
    }
}

// Runs the cycles after the warm-up, and afterWarmUp between the two.
template <typename Cycle>
void soak(
    Cycle cycle, const MemoryReadings& memory, const char* what,
    const std::function<void()>& afterWarmUp = [] {}) {
    warmUp(cycle, memory, what);
    if (::testing::Test::HasFatalFailure()) return;
    afterWarmUp();
    const int descriptors = openDescriptors();
    const std::vector<long> before = memory();
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(cycle(), VZERR_OK) << what << " cycle " << i << ": " << VzLastErrorDetail();
    }
    EXPECT_EQ(openDescriptors(), descriptors) << what;
    if (kCountMemory) {
        const std::vector<long> after = memory();
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_LE(after[i] - before[i], kMemorySlackKiB) << what << " process " << i;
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
        [] { return std::vector<long>{ownResidentKiB()}; }, "local");
}

// The server's descriptors once it has seen the last close: bounded, it
// waits for the count to come down to at most the expected one. A loaded
// machine may take the server a while to reap its last connection.
int serverDescriptorsAfterClose(pid_t server, int expected) {
    for (int i = 0; i < 1000 && openDescriptors(server) > expected; ++i) usleep(10000);
    return openDescriptors(server);
}

// What each of the server's descriptors is, for the message of a count that
// does not come down.
std::string descriptorList(pid_t pid) {
    std::string list;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        list += entry.path().filename().string() + " -> " +
                std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
    }
    return list;
}

TEST_F(OpenCloseSoak, RemoteCamera) {
    vzcamd_test::ServerProcess server;
    ASSERT_TRUE(server.started());
    const std::string name = server.cameraName();
    const pid_t serverPid = server.pid();
    const int idleDescriptors = openDescriptors(serverPid);
    int serverDescriptors = 0;
    soak(
        [&] {
            int16_t handle = -1;
            int16_t result = VZOPEN(name.c_str(), "soak", 0, &handle);
            if (result != VZERR_OK) return result;
            CameraPosition position;
            result = VZGETCAMERAPOS(handle, &position);
            VZCLOSE(handle);
            return result;
        },
        [&] {
            return std::vector<long>{ownResidentKiB(), residentKiB(serverPid)};
        },
        "remote",
        [&] { serverDescriptors = serverDescriptorsAfterClose(serverPid, idleDescriptors); });
    // Let the server see the last close before its descriptors are counted.
    EXPECT_EQ(serverDescriptorsAfterClose(serverPid, serverDescriptors), serverDescriptors)
        << descriptorList(serverPid);
}

}  // namespace
