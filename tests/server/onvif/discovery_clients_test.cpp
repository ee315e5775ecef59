// Clients that find the server only through WS-Discovery, run in a network
// namespace with only loopback (root; skipped otherwise): Debian's
// onvif-util, npm onvif's and node-onvif's probes, and a small program on
// Debian's libonvif that then moves the camera and recalls a preset,
// checked through the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/onvif/private_network.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;
using onvif_test::OnvifServer;

// The camera's position through the library, polled until the condition
// holds or the limit passes.
template <typename Condition>
CameraPosition waitForCamera(int16_t handle, Condition condition,
                             std::chrono::milliseconds limit = 20s) {
    // The last reading is returned whether or not the condition came to hold, so a caller that
    // depends on it must check the result again.
    CameraPosition seen{};
    vz::test_support::eventually(
        [&] {
            VZGETCAMERAPOS(handle, &seen);
            return condition(seen);
        },
        limit, 100ms);
    return seen;
}

// The bound is inclusive and applies to each axis alone: with units at 3, pans of 100 and 103 are
// near, 100 and 104 are not. With 0 it means equality, which waitForStill uses.
bool near(const CameraPosition& a, const CameraPosition& b, int units = 3) {
    return std::abs(a.pan - b.pan) <= units && std::abs(a.tilt - b.tilt) <= units &&
           std::abs(a.zoom - b.zoom) <= units;
}

// Readings that agree for over a second: the server's status is refreshed
// at its poll interval, so two close readings may be one old reading twice.
CameraPosition waitForStill(int16_t handle) {
    CameraPosition before{};
    VZGETCAMERAPOS(handle, &before);
    int agreeing = 0;
    // Each reading is compared with the one before it, and a change starts the count again: after
    // a first pan of 5, readings of 5, 6, 6, 6, 6 give counts of 1, 0, 1, 2, 3, and the last ends
    // the wait.
    return waitForCamera(handle, [&](const CameraPosition& now) {
        std::this_thread::sleep_for(300ms);
        agreeing = near(now, before, 0) ? agreeing + 1 : 0;
        before = now;
        return agreeing >= 3;
    });
}

TEST(DiscoveryClients, OnvifUtilFindsTheServer) {
    if (::access("/usr/bin/onvif-util", X_OK) != 0) GTEST_SKIP() << "onvif-util is missing";
    if (const auto reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // The server starts only after the namespace is entered, so that it and the client run later
    // share the same loopback network.
    OnvifServer server({"--discovery"});
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = vz::test_support::runToCompletion({"/usr/bin/onvif-util", "-a"}, {}, "", 30s);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    // "127.0.0.1 (vzcamd)": the address from XAddrs, the name from the scopes.
    EXPECT_NE(run.out.find("127.0.0.1 (vzcamd)"), std::string::npos) << run.out << run.err;
}

TEST(DiscoveryClients, NodeClientsProbeTheGroup) {
    if (auto missing = onvif_test::nodeClientMissing("node-onvif")) GTEST_SKIP() << *missing;
    if (const auto reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    OnvifServer server({"--discovery"});
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = onvif_test::runNodeClient("discovery_probe.js", server, onvif_test::VIEWER);
    EXPECT_EQ(run.exitStatus, 0) << onvif_test::describeReport(run) << server.process().log();
}

// Runs the libonvif program as a child and talks to it over two pipes. The program prints its
// "found" and "chosen" lines unasked, so both must be read with line() before the first command(),
// or each answer would be taken for the one before it.
class LibonvifClient {
  public:
    LibonvifClient(uint16_t httpPort, onvif_test::User user)
        : child_(vz::test_support::ChildProcess::spawn(
              {LIBONVIF_CLIENT, std::to_string(httpPort), user.name, user.password},
              {.input = vz::test_support::Stream::Pipe,
               .output = vz::test_support::Stream::Pipe})) {}
    // "quit" ends the program's command loop, and so does the end of its input; stop() then deals
    // with the child, with SIGTERM and a limit of 5 s.
    ~LibonvifClient() {
        child_.write("quit\n");
        child_.closeInput();
        child_.stop(SIGTERM, 5s);
    }
    // A missing line becomes a text that no expectation matches, so the test fails with a readable
    // message.
    std::string line() { return child_.readLine(30s).value_or("(no line)"); }
    std::string command(const std::string& text) {
        child_.write(text + "\n");
        return line();
    }

  private:
    vz::test_support::ChildProcess child_;
};

TEST(DiscoveryClients, LibonvifFindsMovesAndRecallsPresets) {
    if (::access(LIBONVIF_CLIENT, X_OK) != 0) GTEST_SKIP() << "libonvif_client was not built";
    if (const auto reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    OnvifServer server({"--discovery"});
    ASSERT_TRUE(server.started()) << server.process().log();
    LibonvifClient client(server.httpPort(), onvif_test::OPERATOR);
    EXPECT_EQ(client.line().rfind("found ", 0), 0u);
    const std::string xaddrs =
        "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/onvif/device_service";
    ASSERT_EQ(client.line(), "chosen " + xaddrs) << server.process().log();
    // This comes before the other commands because it fills the capabilities and profile token in
    // the OnvifData that they all share.
    const std::string info = client.command("info");
    ASSERT_EQ(info.rfind("ok ", 0), 0u) << info << server.process().log();

    vzcamd_test::CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    const CameraPosition start = waitForStill(camera.handle());
    ASSERT_EQ(client.command("move 0.2 0 0"), "ok");
    // A continuous move runs until it is stopped, so the wait needs only a lower bound on pan; the
    // next line repeats the condition because the wait may have timed out.
    const CameraPosition moved = waitForCamera(
        camera.handle(), [&](const CameraPosition& p) { return p.pan > start.pan + 5; });
    EXPECT_GT(moved.pan, start.pan + 5);
    ASSERT_EQ(client.command("stop"), "ok") << server.process().log();
    // The position is taken at rest, so that it is also the one that set-preset stores below.
    const CameraPosition stored = waitForStill(camera.handle());
    EXPECT_LT(stored.pan, 500);

    ASSERT_EQ(client.command("set-preset " PRESET_TOKEN), "ok");
    const CameraPosition away{-100, 50, 20};
    // The camera is sent elsewhere through the library first, so that being near the stored
    // position again shows that the preset was recalled.
    ASSERT_EQ(VZSETCAMERAPOS(camera.handle(), &away), VZERR_OK);
    waitForCamera(camera.handle(), [&](const CameraPosition& p) { return near(p, away); });
    ASSERT_EQ(client.command("goto-preset " PRESET_TOKEN), "ok");
    const CameraPosition back =
        waitForCamera(camera.handle(), [&](const CameraPosition& p) { return near(p, stored); });
    EXPECT_TRUE(near(back, stored))
        << "back at " << back.pan << " " << back.tilt << " " << back.zoom << ", stored at "
        << stored.pan << " " << stored.tilt << " " << stored.zoom;
}

}  // namespace
