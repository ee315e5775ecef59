// One vzcamd serving three cameras of three dialects, each a simulated head
// on a real pseudo-terminal: the line protocol's (the first camera, from the
// top-level options), a VISCA head and a Pelco-D receiver (each from its
// [camera.NAME] section). Each moves only when it is asked, over the camera
// protocol and over VISCA, each keeps its own control lock, and one whose
// head goes away leaves the others answering as before.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "sim/head_transcript.h"
#include "sim/sim_camera.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/server/visca/visca_controller.h"
#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_camera.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using visca_test::TcpController;
using vz::test_support::eventually;
using vz::test_support::PtyPelcoHead;
using vz::test_support::PtyViscaHead;
using vz::test_support::TempDir;
using vzcamd_test::CameraHandle;
using vzcamd_test::FinishedServer;
using vzcamd_test::RawClient;
using vzcamd_test::runServerToEnd;
using vzcamd_test::ServerProcess;

constexpr uint8_t FLAG_NO_CAMERA_LINK = 0x08;

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    return path;
}

// The port a front end of a further camera logged ("camera visca: listening
// on 127.0.0.1:PORT", "camera visca VISCA over TCP listening on ..."); 0
// when the log has none.
uint16_t loggedPort(const ServerProcess& server, const std::string& lead) {
    if (!server.waitForLog(lead)) return 0;
    const std::string log = server.log();
    // "ADDRESS:PORT" up to the end of its line.
    const size_t at = log.find(lead) + lead.size();
    const std::string address = log.substr(at, log.find('\n', at) - at);
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1));
}

// The three heads and the server of all three.
struct Room {
    Room()
        : server({"--camera", line.path(), "--visca-tcp-listen", "127.0.0.1:0", "--config",
                  writeFile(dir, "vzcamd.conf",
                            "poll-interval = 0.05\n"
                            "[camera.visca]\n"
                            "camera = \"" +
                                visca.setting() +
                                "\"\n"
                                "listen = \"127.0.0.1:0\"\n"
                                "visca-tcp-listen = \"127.0.0.1:0\"\n"
                                "[camera.pelco]\n"
                                "camera = \"" +
                                pelco.setting() +
                                "\"\n"
                                "listen = \"127.0.0.1:0\"\n"
                                "visca-tcp-listen = \"127.0.0.1:0\"\n"
                                "video = none\n")}) {
        if (!server.started()) return;
        viscaPort = loggedPort(server, "camera visca: listening on ");
        pelcoPort = loggedPort(server, "camera pelco: listening on ");
        viscaViscaPort = loggedPort(server, "camera visca VISCA over TCP listening on ");
        pelcoViscaPort = loggedPort(server, "camera pelco VISCA over TCP listening on ");
    }

    bool ready() const {
        return server.started() && viscaPort != 0 && pelcoPort != 0 && viscaViscaPort != 0 &&
               pelcoViscaPort != 0;
    }
    static std::string name(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    // What each head was sent since the marks that moves it.
    struct Marks {
        size_t visca;
        size_t pelco;
        vz::sim::SimPose line;
    };
    Marks mark() { return {visca.transcript().size(), pelco.transcript().size(), linePose()}; }
    size_t viscaMovesSince(const Marks& m) {
        return count(visca.transcript(), m.visca, vz::test_support::viscaPacketMoves);
    }
    size_t pelcoMovesSince(const Marks& m) {
        return count(pelco.transcript(), m.pelco, vz::test_support::pelcoFrameMoves);
    }
    bool lineMovedSince(const Marks& m) {
        const vz::sim::SimPose now = linePose();
        return now.pan != m.line.pan || now.tilt != m.line.tilt || now.zoom != m.line.zoom;
    }
    vz::sim::SimPose linePose() { return line.camera().pose(); }
    static size_t count(vz::sim::HeadTranscript& transcript, size_t from,
                        bool (*wanted)(const std::string&)) {
        size_t n = 0;
        for (const auto& e : transcript.hostPacketsFrom(from)) n += wanted(e.bytes) ? 1 : 0;
        return n;
    }

    vz::devices::testing::PtyCamera line;
    PtyViscaHead visca;
    PtyPelcoHead pelco;
    TempDir dir;
    ServerProcess server;
    uint16_t viscaPort = 0;
    uint16_t pelcoPort = 0;
    uint16_t viscaViscaPort = 0;
    uint16_t pelcoViscaPort = 0;
};

// Which head a step moves: 0 the line head, 1 the VISCA head, 2 Pelco-D.
bool movedSince(Room& room, const Room::Marks& marks, int which) {
    switch (which) {
        case 0:
            return room.lineMovedSince(marks);
        case 1:
            return room.viscaMovesSince(marks) > 0;
        default:
            return room.pelcoMovesSince(marks) > 0;
    }
}

void expectOnlyMoved(Room& room, const Room::Marks& marks, int which) {
    const char* names[] = {"the line head", "the VISCA head", "the Pelco-D receiver"};
    for (int other = 0; other < 3; ++other) {
        if (other == which) continue;
        EXPECT_FALSE(movedSince(room, marks, other)) << names[other] << " moved";
    }
}

// Each camera in turn is moved over the camera protocol by the library's
// remote handle; its head moves and the other two are sent no move.
TEST(ServerCameras, EachMovesOnlyWhenAskedOverTheCameraProtocol) {
    Room room;
    ASSERT_TRUE(room.ready()) << room.server.log();
    CameraHandle first(room.server.cameraName());
    CameraHandle visca(Room::name(room.viscaPort));
    CameraHandle pelco(Room::name(room.pelcoPort));
    for (const CameraHandle* h : {&first, &visca, &pelco}) {
        ASSERT_EQ(h->openResult(), VZERR_OK) << room.server.log();
    }
    // The heads at rest once each server reading has been answered.
    std::this_thread::sleep_for(300ms);

    struct Step {
        const char* what;
        const CameraHandle* handle;
        int moved;  // 0 line, 1 visca, 2 pelco
    };
    const Step steps[] = {{"visca", &visca, 1}, {"pelco", &pelco, 2}, {"first", &first, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Room::Marks marks = room.mark();
        CameraPosition target{300, 100, 20};
        ASSERT_EQ(VZSETCAMERAPOS(step.handle->handle(), &target), VZERR_OK);
        const bool moved = eventually([&] { return movedSince(room, marks, step.moved); }, 5s);
        EXPECT_TRUE(moved) << "the asked head did not move\n" << room.server.log();
        ASSERT_EQ(VZCONTROL(step.handle->handle(), VZCTRL_STOP), VZERR_OK);
        // Longer than the motion timer's two periods: a stray step would show.
        std::this_thread::sleep_for(500ms);
        expectOnlyMoved(room, marks, step.moved);
    }
}

// A VISCA controller on each camera's own VISCA port drives that camera
// alone, whatever the head's own dialect.
TEST(ServerCameras, EachMovesOnlyWhenAskedOverVisca) {
    Room room;
    ASSERT_TRUE(room.ready()) << room.server.log();
    const uint16_t firstVisca = room.server.frontEndPort("visca-tcp");
    ASSERT_NE(firstVisca, 0) << room.server.log();
    struct Step {
        const char* what;
        uint16_t port;
        int moved;
    };
    const Step steps[] = {{"visca", room.viscaViscaPort, 1},
                          {"pelco", room.pelcoViscaPort, 2},
                          {"first", firstVisca, 0}};
    std::this_thread::sleep_for(300ms);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Room::Marks marks = room.mark();
        TcpController controller(step.port);
        ASSERT_TRUE(controller.connected());
        const auto replies = controller.exchange(visca_test::absolutePosition(1000, 300));
        ASSERT_FALSE(replies.empty()) << room.server.log();
        const bool moved = eventually([&] { return movedSince(room, marks, step.moved); }, 5s);
        EXPECT_TRUE(moved) << room.server.log();
        // Stopped, so that the next step's marks see the heads at rest; longer
        // than the motion timer's two periods, so that a stray step shows.
        EXPECT_FALSE(controller.exchange(visca_test::panTiltDrive(0x03, 0x03)).empty());
        std::this_thread::sleep_for(500ms);
        expectOnlyMoved(room, marks, step.moved);
    }
}

// A lock taken on one camera keeps the other clients of that camera off it
// and leaves every other camera free to be claimed.
TEST(ServerCameras, EachCameraHasItsOwnControlLock) {
    Room room;
    ASSERT_TRUE(room.ready()) << room.server.log();
    CameraHandle holder(Room::name(room.viscaPort), "holder");
    CameraHandle rival(Room::name(room.viscaPort), "rival");
    CameraHandle pelco(Room::name(room.pelcoPort), "pelco");
    CameraHandle first(room.server.cameraName(), "first");
    for (const CameraHandle* h : {&holder, &rival, &pelco, &first}) {
        ASSERT_EQ(h->openResult(), VZERR_OK) << room.server.log();
    }
    ASSERT_EQ(VZLOCK(holder.handle(), 1), VZERR_OK);
    EXPECT_EQ(VZLOCK(rival.handle(), 1), VZERR_LOCKED);
    EXPECT_EQ(VZLOCK(pelco.handle(), 1), VZERR_OK);
    EXPECT_EQ(VZLOCK(first.handle(), 1), VZERR_OK);
    // Claimed elsewhere, the camera still moves for its own holder.
    const Room::Marks marks = room.mark();
    CameraPosition target{-300, -100, 0};
    ASSERT_EQ(VZSETCAMERAPOS(holder.handle(), &target), VZERR_OK);
    EXPECT_TRUE(eventually([&] { return room.viscaMovesSince(marks) > 0; }, 5s))
        << room.server.log();
    ASSERT_EQ(VZLOCK(holder.handle(), 0), VZERR_OK);
    EXPECT_EQ(VZLOCK(rival.handle(), 1), VZERR_OK);
}

// The Pelco-D receiver's terminal goes away while the other two cameras are
// polled and one of them driven: their status keeps coming within generous
// bounds, the VISCA head still moves, and only the lost camera reports no
// link.
TEST(ServerCameras, OneLostCameraLeavesTheOthersAnswering) {
    Room room;
    ASSERT_TRUE(room.ready()) << room.server.log();
    RawClient firstClient(room.server.port());
    RawClient viscaClient(room.viscaPort);
    RawClient pelcoClient(room.pelcoPort);
    for (RawClient* c : {&firstClient, &viscaClient, &pelcoClient}) {
        ASSERT_TRUE(c->connected());
        ASSERT_TRUE(c->sendHello());
    }
    std::vector<uint8_t> reply;
    ASSERT_TRUE(pelcoClient.queryStatus(reply));
    EXPECT_EQ(vzcamd_test::statusFlags(reply) & FLAG_NO_CAMERA_LINK, 0) << room.server.log();

    std::atomic<bool> watching{true};
    std::atomic<long> slowestMs{0};
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};
    std::thread watcher([&] {
        std::vector<uint8_t> status;
        while (watching) {
            for (RawClient* c : {&firstClient, &viscaClient}) {
                const auto asked = Clock::now();
                if (!c->queryStatus(status, 5s)) {
                    failed = true;
                    return;
                }
                const long took = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked)
                        .count());
                slowestMs = std::max(slowestMs.load(), took);
                if (vzcamd_test::statusFlags(status) & FLAG_NO_CAMERA_LINK) failed = true;
                ++answered;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    room.pelco.vanish();
    CameraHandle visca(Room::name(room.viscaPort));
    ASSERT_EQ(visca.openResult(), VZERR_OK);
    const Room::Marks marks = room.mark();
    CameraPosition target{200, 50, 10};
    EXPECT_EQ(VZSETCAMERAPOS(visca.handle(), &target), VZERR_OK);
    EXPECT_TRUE(eventually([&] { return room.viscaMovesSince(marks) > 0; }, 5s));
    const bool lost = eventually(
        [&] {
            return pelcoClient.queryStatus(reply) &&
                   (vzcamd_test::statusFlags(reply) & FLAG_NO_CAMERA_LINK) != 0;
        },
        10s);
    EXPECT_TRUE(lost) << "the lost camera still reports its link\n" << room.server.log();
    // The others go on being read for a while with the lost one retried.
    std::this_thread::sleep_for(1s);
    watching = false;
    watcher.join();
    EXPECT_FALSE(failed) << "a camera that kept its head stopped answering or lost its link\n"
                         << room.server.log();
    EXPECT_GT(answered.load(), 10) << "answered " << answered.load();
    EXPECT_LT(slowestMs.load(), 1500) << "a status took " << slowestMs.load() << " ms";
}

// What the options of several cameras refuse, naming the fault.
TEST(ServerCameras, ConfigurationFaultsAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // FILE: the file below
        const char* fileText;
        const char* message;
    };
    const Case cases[] = {
        {"a further camera without a name",
         {"--camera", "sim", "--camera", "sim:visca"},
         nullptr,
         "a camera after the first is given as NAME=SETTING"},
        {"a section's unknown key",
         {"--camera", "sim", "--config", "FILE"},
         "[camera.hall]\ncamera = sim\nlog-level = debug\n",
         "line 3: [camera.hall] takes no \"log-level\""},
        {"a section without a camera",
         {"--camera", "sim", "--config", "FILE"},
         "[camera.hall]\nlisten = \"127.0.0.1:0\"\n",
         "[camera.hall] names no camera"},
        {"a section twice",
         {"--camera", "sim", "--config", "FILE"},
         "[camera.hall]\ncamera = sim\n[camera.hall]\ncamera = sim\n",
         "line 3: camera hall has a section already, at line 1"},
        {"a section of the first camera's name",
         {"--camera", "main=sim", "--config", "FILE"},
         "[camera.main]\ncamera = sim\n",
         "camera main is the first camera"},
        {"a name no URL takes",
         {"--camera", "sim", "--config", "FILE"},
         "[camera.Hall/1]\ncamera = sim\n",
         "line 1: sections are not used but [camera.NAME]"},
        {"a further camera's bad address",
         {"--camera", "sim", "--config", "FILE"},
         "[camera.hall]\ncamera = sim\nvisca-tcp-listen = \"127.0.0.1:70000\"\n",
         "[camera.hall] visca-tcp-listen"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> arguments = c.arguments;
        for (std::string& a : arguments) {
            if (a == "FILE") a = writeFile(dir, "vzcamd.conf", c.fileText);
        }
        arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
        const FinishedServer finished = runServerToEnd(arguments, {}, 10s);
        EXPECT_FALSE(finished.timedOut) << c.what << ": served instead of refused";
        EXPECT_EQ(finished.exitStatus, 2) << c.what << "\n" << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << c.what << "\n"
                                                                   << finished.err;
    }
}

}  // namespace
