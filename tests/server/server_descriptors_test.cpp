// The server under a small descriptor limit: it takes what the hard limit
// allows, admits only the connections it has descriptors for, and keeps
// enough back that settings writes still reach the profile. A settings write
// the library cannot store never reads back as stored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"

namespace vzcamd_test {
namespace {

std::vector<std::string> withDescriptorLimit(const std::string& softAndHard) {
    return {"prlimit", "--nofile=" + softAndHard, "--"};
}

// The cap the server logged at start, or 0.
size_t loggedCap(const ServerProcess& server) {
    server.waitForLog("serving at most ");
    const std::string log = server.log();
    const std::string lead = "serving at most ";
    const size_t at = log.find(lead);
    if (at == std::string::npos) return 0;
    const size_t digits = at + lead.size();
    if (digits >= log.size() || log[digits] < '0' || log[digits] > '9') return 0;
    return std::stoul(log.substr(digits));
}

CameraPreset presetNamed(const char* name) {
    CameraPreset preset{};
    preset.pan = 120;
    preset.tilt = -40;
    preset.zoom = 30;
    std::strncpy(preset.name, name, sizeof preset.name - 1);
    return preset;
}

struct LimitCase {
    const char* name;
    const char* nofile;     // soft:hard for the server
    const char* requested;  // --max-connections
    size_t leastCap, mostCap;
};

class ServerDescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ServerDescriptorLimit, TheConnectionCapFitsTheDescriptors) {
    const LimitCase& c = GetParam();
    ServerProcess server{
        {"--max-connections", c.requested}, {}, 60s, withDescriptorLimit(c.nofile)};
    ASSERT_TRUE(server.started()) << server.log();
    const size_t cap = loggedCap(server);
    EXPECT_GE(cap, c.leastCap) << server.log();
    EXPECT_LE(cap, c.mostCap) << server.log();
}

INSTANTIATE_TEST_SUITE_P(Limits, ServerDescriptorLimit,
                         ::testing::Values(
                             // The soft limit is raised to the hard one, so the request fits.
                             LimitCase{"SoftRaisedToHard", "64:4096", "1024", 1024, 1024},
                             // The camera, the listener and a reserve come off the top.
                             LimitCase{"HardLimitBelowRequest", "64:64", "1024", 8, 64 - 16 - 4},
                             LimitCase{"RequestBelowLimit", "64:64", "5", 5, 5}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ServerDescriptors, WithEveryPlaceTakenAPresetWriteStillReachesTheProfile) {
    ServerProcess server{{}, {}, 60s, withDescriptorLimit("64:64")};
    ASSERT_TRUE(server.started()) << server.log();
    CameraHandle writer(server.cameraName());
    ASSERT_EQ(writer.openResult(), VZERR_OK);

    // More clients than the descriptors would hold: those beyond the cap are
    // turned away at once instead of waiting unserved.
    std::vector<std::unique_ptr<RawClient>> crowd;
    bool turnedAway = false;
    for (int i = 0; i < 80 && !turnedAway; ++i) {
        crowd.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(crowd.back()->connected());
        ASSERT_TRUE(crowd.back()->sendHello());
        std::vector<uint8_t> reply;
        turnedAway = !crowd.back()->queryStatus(reply, 5s);
    }
    EXPECT_TRUE(turnedAway) << server.log();
    EXPECT_TRUE(server.waitForLog("connections already")) << server.log();

    const CameraPreset preset = presetNamed("Gate");
    ASSERT_EQ(VZSETPRESET(writer.handle(), &preset, 4), VZERR_OK);
    CameraPreset presets[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(writer.handle(), presets), VZERR_OK);
    EXPECT_STREQ(presets[3].name, "Gate");
    EXPECT_NE(fileText(server.profileDir() / "LUMAVEX.INI").find("Gate"), std::string::npos)
        << server.log();
}

TEST(ServerDescriptors, APresetThatCannotBeStoredDoesNotReadBackAsStored) {
    // The profile's directory lies under a plain file, so no write can land.
    TempDir dir;
    const std::filesystem::path blocker = dir.path() / "file";
    std::ofstream(blocker) << "not a directory\n";
    const std::filesystem::path profileDir = blocker / "profile";
    ServerProcess server{{}, {{"VZCAM_PROFILE_DIR", profileDir.string()}}};
    ASSERT_TRUE(server.started()) << server.log();
    CameraHandle writer(server.cameraName());
    ASSERT_EQ(writer.openResult(), VZERR_OK);
    CameraPreset before[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(writer.handle(), before), VZERR_OK);

    const CameraPreset preset = presetNamed("Lost");
    ASSERT_EQ(VZSETPRESET(writer.handle(), &preset, 2), VZERR_OK);
    CameraPreset after[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(writer.handle(), after), VZERR_OK);
    EXPECT_TRUE(sameBytes(&after[1], &before[1], sizeof preset)) << server.log();
    EXPECT_TRUE(server.waitForLog("preset not saved")) << server.log();
}

}  // namespace
}  // namespace vzcamd_test
