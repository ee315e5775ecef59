// ONVIF clients we did not write, against the built vzcamd with the
// simulated camera: each runs its whole sequence and reports every step;
// the scripts check each move against the camera's own position, read
// through the library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/server/onvif/onvif_server.h"

namespace {

using onvif_test::describeReport;
using onvif_test::OnvifServer;
using onvif_test::runNodeClient;

// The steps the report holds, so that a script that ends early fails.
void expectSteps(const vz::test_support::RunResult& run, const std::vector<std::string>& names) {
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    std::vector<std::string> seen;
    for (const auto& step : report.value("steps", nlohmann::json::array())) {
        seen.push_back(step["name"].get<std::string>());
    }
    for (const std::string& name : names) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << "no step " << name;
    }
}

TEST(RealClients, NpmOnvifConnectsMovesAndKeepsPresets) {
    if (auto missing = onvif_test::nodeClientMissing("onvif")) GTEST_SKIP() << *missing;
    OnvifServer server({"--rtsp-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient("npm_onvif_sequence.js", server, onvif_test::OPERATOR);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(
        run, {"connect", "getProfiles", "getStreamUri", "getSnapshotUri", "absoluteMove",
              "getStatus", "relativeMove", "continuousMove with Timeout", "continuousMove and stop",
              "setPreset", "getPresets", "gotoPreset", "removePreset", "wrong password refused"});
}

TEST(RealClients, NodeOnvifInitsMovesAndKeepsPresets) {
    if (auto missing = onvif_test::nodeClientMissing("node-onvif")) GTEST_SKIP() << *missing;
    OnvifServer server;
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient("node_onvif_sequence.js", server, onvif_test::OPERATOR);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(run, {"init", "fetchSnapshot", "ptzMove with timeout", "ptzMove and ptzStop",
                      "setPreset", "getPresets", "gotoPreset", "removePreset"});
}

TEST(RealClients, HandBuiltTokensReplayedOrSkewedAreRefused) {
    if (auto missing = onvif_test::nodeClientMissing("onvif")) GTEST_SKIP() << *missing;
    OnvifServer server;
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient("auth_tokens.js", server, onvif_test::OPERATOR);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(run,
                {"a fresh token is accepted",
                 "its exact replay is accepted within the moment a repeated Stop may take",
                 "its token on a move is refused", "the same nonce with a new Created is accepted",
                 "a token created ten minutes ago is refused",
                 "a token created ten minutes ahead is refused", "a wrong password is refused",
                 "no token is refused"});
}

TEST(RealClients, AStopRightAfterAMoveStopsTheCameraOnASlowLink) {
    if (auto missing = onvif_test::nodeClientMissing("onvif")) GTEST_SKIP() << *missing;
    // Every answer of the simulated camera 300 ms late.
    OnvifServer server({"--camera", "sim:slow=300"});
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient("stop_after_move.js", server, onvif_test::OPERATOR);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(run, {"connect", "a Stop right after a ContinuousMove ends it"});
}

}  // namespace
