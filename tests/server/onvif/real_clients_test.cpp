// ONVIF clients we did not write, against the built vzcamd with the
// simulated camera: each runs its whole sequence and reports every step;
// the scripts check each move against the camera's own position, read
// through the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/server/onvif/onvif_server.h"

namespace {

using onvif_test::describeReport;
using onvif_test::OnvifServer;
using onvif_test::runNodeClient;

// The steps the report holds, so that a script that ends early fails.
void expectSteps(const vz::test_support::RunResult& run, const std::vector<std::string>& names) {
    // Parsing does not throw here, so output that is not JSON becomes a test failure showing what
    // the script printed.
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    std::vector<std::string> seen;
    // A report without steps counts as an empty list, so each expected name is then reported as
    // absent.
    for (const auto& step : report.value("steps", nlohmann::json::array())) {
        seen.push_back(step["name"].get<std::string>());
    }
    // Only the presence of a name is checked. Order, extra steps and the step's own ok flag are
    // not looked at here; the tests judge the exit status separately.
    for (const std::string& name : names) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << "no step " << name;
    }
}

// The module check comes before the server is built, so a machine without the client skips without
// starting a process. This sequence also asks for a stream URI, and it is the one test here that
// gives the server an RTSP listener, on a free port.
TEST(RealClients, NpmOnvifConnectsMovesAndKeepsPresets) {
    if (auto missing = onvif_test::nodeClientMissing("onvif")) GTEST_SKIP() << *missing;
    OnvifServer server({"--rtsp-listen", "127.0.0.1:0"});
    // The script needs the server's real port, so a failed start ends the test here and shows the
    // server's log.
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient("npm_onvif_sequence.js", server, onvif_test::OPERATOR);
    // On failure the message joins the client's view, step by step, with the server's log of the
    // same run.
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(
        run, {"connect", "getProfiles", "getStreamUri", "getSnapshotUri", "absoluteMove",
              "getStatus", "relativeMove", "continuousMove with Timeout", "continuousMove and stop",
              "setPreset", "getPresets", "gotoPreset", "removePreset", "wrong password refused"});
}

// A second, independent client library covers much the same ground with its own calls. It runs
// with the default arguments, so no RTSP listener is requested.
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

// npm onvif's own event loop subscribes, pulls, and hears a move begin and
// end; every step is the library's.
TEST(RealClients, NpmOnvifHearsAMoveThroughItsPullPoint) {
    if (auto missing = onvif_test::nodeClientMissing("onvif")) GTEST_SKIP() << *missing;
    OnvifServer server;
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient("npm_onvif_events.js", server, onvif_test::OPERATOR);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(run, {"connect", "getEventProperties", "subscribe",
                      "a move is heard begun and ended", "stop listening ends the subscription"});
}

// A ball moving across GStreamer's test picture, the camera standing still:
// the motion alarm reaches npm onvif's own pull-point loop; a move ends it,
// and after the move has stopped the changed scene's motion is heard.
TEST(RealClients, NpmOnvifHearsMotion) {
    if (auto missing = onvif_test::nodeClientMissing("onvif")) GTEST_SKIP() << *missing;
    OnvifServer server({"--motion-sensitivity", "60"},
                       {{"VZCAM_VIDEO", "gst:videotestsrc pattern=ball is-live=true"}});
    ASSERT_TRUE(server.started()) << server.process().log();
    // An operator: the script moves the camera.
    const auto run = runNodeClient("npm_onvif_motion.js", server, onvif_test::OPERATOR);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    expectSteps(run, {"connect", "the topic set has the motion alarm", "motion is heard",
                      "after a move has stopped, motion is heard again", "stop listening"});
}

// curl signs in with HTTP Digest alone (no WS-Security token): its first
// request is challenged, its answer to the challenge is served.
TEST(RealClients, CurlSignsInWithDigest) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
    OnvifServer server;
    ASSERT_TRUE(server.started()) << server.process().log();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/onvif/media_service";
    const std::string body =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
        "<GetProfiles xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/></s:Body></s:Envelope>";
    auto curl = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {
            "/usr/bin/curl",  "-s", "-w",
            "\n%{http_code}", "-H", "Content-Type: application/soap+xml",
            "--data-binary",  body};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        return vz::test_support::runToCompletion(argv, {}, "", std::chrono::seconds(30));
    };
    const auto signedIn =
        curl({"--digest", "-u",
              std::string(onvif_test::VIEWER.name) + ":" + onvif_test::VIEWER.password});
    EXPECT_EQ(signedIn.exitStatus, 0) << signedIn.err;
    EXPECT_TRUE(signedIn.out.ends_with("\n200")) << signedIn.out;
    EXPECT_NE(signedIn.out.find("GetProfilesResponse"), std::string::npos) << signedIn.out;
    const auto wrong = curl({"--digest", "-u", "viewer:guess"});
    EXPECT_TRUE(wrong.out.ends_with("\n401")) << wrong.out;
    EXPECT_NE(wrong.out.find("ter:NotAuthorized"), std::string::npos) << wrong.out;
}

// A call that needs no user does not look at the token it carries: an
// empty or unknown name there is neither refused nor logged.
TEST(RealClients, CallsWithoutSignInIgnoreTheirTokens) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
    OnvifServer server;
    ASSERT_TRUE(server.started()) << server.process().log();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/onvif/device_service";
    for (const char* name : {"", "nobody"}) {
        for (const char* operation : {"GetSystemDateAndTime", "GetCapabilities", "GetServices"}) {
            const std::string body =
                std::string(
                    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                    "<s:Header><Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
                    "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken>"
                    "<Username>") +
                name + "</Username><Password>x</Password></UsernameToken></Security></s:Header>" +
                "<s:Body><" + operation +
                " xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>";
            const auto run = vz::test_support::runToCompletion(
                {"/usr/bin/curl", "-s", "-w", "\n%{http_code}", "-H",
                 "Content-Type: application/soap+xml", "--data-binary", body, url},
                {}, "", std::chrono::seconds(30));
            EXPECT_TRUE(run.out.ends_with("\n200")) << operation << ": " << run.out;
        }
    }
    EXPECT_TRUE(server.process().waitForLog("ONVIF GetServices from"));
    EXPECT_EQ(server.process().log().find("sign-in"), std::string::npos) << server.process().log();
}

// With late answers a Stop can arrive while the move before it is still being carried out, which a
// fast camera would seldom show.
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
