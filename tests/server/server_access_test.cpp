// Who may watch and who may control, and what clients are told when the
// server's camera is missing, unusable or gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_server.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"

namespace vzcamd_test {
namespace {

using namespace vz::wire;
using Clock = std::chrono::steady_clock;

uint16_t cameraStatusWord(const std::vector<uint8_t>& reply) {
    return getU16(reply.data() + STATUS_REPLY_STATUS_OFFSET + STATUS_CAMERA_WORD_OFFSET);
}

bool samePosition(const CameraPosition& a, const CameraPosition& b) {
    return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom;
}

TEST(ServerAccess, AClientOutsideControlFromWatchesButMovesNothing) {
    ServerProcess server{{"--control-from", "10.0.0.0/8"}};
    ASSERT_TRUE(server.started());
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(raw.queryStatus(reply));
    EXPECT_EQ(statusFlags(reply), FLAG_WATCH_ONLY);

    CameraHandle watcher(server.cameraName());
    ASSERT_EQ(watcher.openResult(), VZERR_OK);
    // VZCONTROL reports the refusal in its result. The set, preset and lock calls below return
    // VZERR_OK although the server ignores them, so only reading the values back can show that
    // nothing changed.
    EXPECT_EQ(VZCONTROL(watcher.handle(), VZCTRL_PANRIGHT), VZERR_REMOTEFLAG1);

    CameraPosition home{};
    // The reference is read before any move is requested; the loop below compares each later
    // reading with it.
    ASSERT_EQ(VZGETCAMERAPOS(watcher.handle(), &home), VZERR_OK);
    const CameraPosition away{400, 150, 100};
    EXPECT_EQ(VZSETCAMERAPOS(watcher.handle(), &away), VZERR_OK);
    EXPECT_EQ(VZMOVEPRESET(watcher.handle(), 1), VZERR_OK);
    // The values differ from the stored ones, pan speed 1 against 500 and preset zoom 100 against
    // 64, so a write that got through would show in the checks below.
    const CameraOptions changed{1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(VZSETCAMERAOPT(watcher.handle(), &changed), VZERR_OK);
    CameraPreset preset{};
    preset.zoom = 100;
    EXPECT_EQ(VZSETPRESET(watcher.handle(), &preset, 1), VZERR_OK);
    // The lock request is ignored too: it is not taken for anyone.
    EXPECT_EQ(VZLOCK(watcher.handle(), 1), VZERR_OK);
    // The question goes over the raw connection, not the watcher's: a client's own lock does not
    // appear in its own flags, so only another client could see that the lock had been taken.
    ASSERT_TRUE(raw.queryStatus(reply));
    EXPECT_EQ(statusFlags(reply) & FLAG_LOCKED_BY_OTHER, 0);

    // A camera needs time to move, so one reading right after the request could still show the old
    // position. Readings every 20 ms for 1.5 s catch a move that starts late.
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) {
        CameraPosition now{};
        ASSERT_EQ(VZGETCAMERAPOS(watcher.handle(), &now), VZERR_OK);
        ASSERT_TRUE(samePosition(now, home)) << "moved to " << now.pan << "," << now.tilt;
        std::this_thread::sleep_for(20ms);
    }
    CameraOptions options{};
    ASSERT_EQ(VZGETCAMERAOPT(watcher.handle(), &options), VZERR_OK);
    EXPECT_EQ(options.panSpeed, 500);
    CameraPreset presets[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(watcher.handle(), presets), VZERR_OK);
    // Presets are numbered from 1 in the calls and from 0 in the array, so presets[0] is the
    // preset 1 written above.
    EXPECT_EQ(presets[0].zoom, 64);
    // Frames are for watchers too.
    const CaptureFormat format{2, 1, 0, 0};
    // The buffer is sized from the same two indices as the format. Change both together, or the
    // capture writes a frame of another size than the buffer holds.
    std::vector<uint8_t> frame(VZ_FRAME_BYTES(2, 1));
    EXPECT_EQ(VZCAPTUREVIDEO(watcher.handle(), &format, frame.data()), VZERR_OK);
    EXPECT_TRUE(server.waitForLog("(watch only)"));
}

TEST(ServerAccess, ControlFromAndWatchFromAdmitTheirRanges) {
    // Loopback matches the second entry of each list, not the first, so this passes only if a list
    // is searched beyond its first entry. The entries also mix IPv4 with IPv6 and a bare address
    // with prefix lengths.
    ServerProcess server{
        {"--watch-from", "192.168.0.0/16,127.0.0.0/8", "--control-from", "::1,127.0.0.1/32"}};
    ASSERT_TRUE(server.started());
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(raw.queryStatus(reply));
    EXPECT_EQ(statusFlags(reply), 0);
    CameraHandle controller(server.cameraName());
    ASSERT_EQ(controller.openResult(), VZERR_OK);
    EXPECT_EQ(VZCONTROL(controller.handle(), VZCTRL_STOP), VZERR_OK);
}

TEST(ServerAccess, AClientOutsideWatchFromIsClosedAtOnce) {
    ServerProcess server{{"--watch-from", "10.0.0.0/8"}};
    ASSERT_TRUE(server.started());
    RawClient raw(server.port());
    // The TCP connection itself succeeds; the refusal is the close that follows, before the client
    // has sent anything.
    ASSERT_TRUE(raw.connected());
    EXPECT_TRUE(raw.closedByServer(5s));
    CameraHandle refused(server.cameraName());
    // The server's close races with the library's opening exchange, so the failure may surface
    // while sending or while receiving. Either result is a correct refusal.
    EXPECT_TRUE(refused.openResult() == VZERR_SEND || refused.openResult() == VZERR_RECEIVE)
        << refused.openResult();
    EXPECT_TRUE(server.waitForLog("refused: not in --watch-from"));
}

TEST(ServerAccess, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    ServerProcess server{{"--max-connections", "2"}};
    ASSERT_TRUE(server.started());
    CameraHandle first(server.cameraName());
    CameraHandle second(server.cameraName());
    ASSERT_EQ(first.openResult(), VZERR_OK);
    ASSERT_EQ(second.openResult(), VZERR_OK);
    RawClient third(server.port());
    EXPECT_TRUE(third.closedByServer(5s));
    EXPECT_TRUE(server.waitForLog("2 connections already"));
    second.close();
    // A place is free again once the server has seen the close.
    const bool served = vz::test_support::eventually(
        [&] {
            CameraHandle again(server.cameraName());
            return again.openResult() == VZERR_OK;
        },
        10s, 20ms);
    EXPECT_TRUE(served);
}

// What a remote handle learns from the server's flags, as VzHandleState
// reports it: each case is a server that refuses or cannot carry out what a
// client asks, and the bits a fresh status reading gives.
TEST(ServerAccess, TheHandleStateCarriesTheServersFlags) {
    // The expected state is compared whole, so a case fails on an extra bit as well as on a
    // missing one. The text in what names the case in failure messages.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<ServerEnv> environment;
        uint16_t expected;
    };
    const Case cases[] = {
        {"full control", {}, {}, VZSTATE_OPEN | VZSTATE_REMOTE},
        {"watch only",
         {"--control-from", "10.0.0.0/8"},
         {},
         VZSTATE_OPEN | VZSTATE_REMOTE | VZSTATE_WATCH_ONLY},
        {"no camera link",
         {"--camera", "COM2"},
         {{"VZCAM_COM2", "/nonexistent/camera"}, {"VZCAM_VIDEO", "sim"}},
         VZSTATE_OPEN | VZSTATE_REMOTE | VZSTATE_NO_CAMERA},
    };
    for (const Case& c : cases) {
        ServerProcess server{c.arguments, c.environment};
        ASSERT_TRUE(server.started()) << c.what;
        CameraHandle camera(server.cameraName());
        ASSERT_EQ(camera.openResult(), VZERR_OK) << c.what;
        // Opening alone already brings the server's flags into the handle state. The position call
        // below causes a new reading, which must give the same bits.
        EXPECT_EQ(VzHandleState(camera.handle()), c.expected) << c.what << ", after the open";
        CameraPosition position{};
        ASSERT_EQ(VZGETCAMERAPOS(camera.handle(), &position), VZERR_OK) << c.what;
        EXPECT_EQ(VzHandleState(camera.handle()), c.expected) << c.what;
    }

    // The lock taken by another client shows in the next reading.
    ServerProcess server;
    ASSERT_TRUE(server.started());
    CameraHandle holder(server.cameraName());
    CameraHandle other(server.cameraName());
    ASSERT_EQ(VZLOCK(holder.handle(), 1), VZERR_OK);
    CameraPosition position{};
    // The other handle learns of the lock only by talking to the server, so a call that brings a
    // reading must come before its state is checked.
    ASSERT_EQ(VZGETCAMERAPOS(other.handle(), &position), VZERR_OK);
    EXPECT_EQ(VzHandleState(other.handle()), VZSTATE_OPEN | VZSTATE_REMOTE | VZSTATE_LOCKED_OTHER);
    ASSERT_EQ(VZGETCAMERAPOS(holder.handle(), &position), VZERR_OK);
    // The holder's own lock is not reported to it: VZSTATE_LOCKED_OTHER stands only for a lock
    // held by someone else.
    EXPECT_EQ(VzHandleState(holder.handle()), VZSTATE_OPEN | VZSTATE_REMOTE);
    holder.close();
    // A closed handle reports no bits at all, not even VZSTATE_OPEN.
    EXPECT_EQ(VzHandleState(holder.handle()), 0);
}

TEST(ServerAccess, SilentConnectionsInEveryPlaceGiveWayToARealClient) {
    constexpr int PLACES = 8;
    // The cap equals the number of silent clients, so the real client at the end finds a place
    // only if the idle timeout has removed some of them. None of them sends a hello.
    ServerProcess server{{"--max-connections", std::to_string(PLACES), "--idle-timeout", "1"}};
    ASSERT_TRUE(server.started());
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < PLACES; ++i) {
        silent.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // All were connected at about the same time, so they go at about the same time.
    ASSERT_TRUE(silent.front()->closedByServer(10s)) << server.log();
    for (auto& client : silent) EXPECT_TRUE(client->closedByServer(2s));
    CameraHandle real(server.cameraName());
    EXPECT_EQ(real.openResult(), VZERR_OK) << server.log();
}

TEST(ServerAccess, OneAddressGetsNoMoreThanItsShareOfPlaces) {
    ServerProcess server{{"--max-per-address", "3"}};
    ASSERT_TRUE(server.started());
    std::vector<std::unique_ptr<CameraHandle>> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(std::make_unique<CameraHandle>(server.cameraName()));
        ASSERT_EQ(handles.back()->openResult(), VZERR_OK);
    }
    RawClient fourth(server.port());
    EXPECT_TRUE(fourth.closedByServer(5s));
    EXPECT_TRUE(server.waitForLog("3 connections from that address already")) << server.log();
    handles.back()->close();
    // The place is the address's again once the server has seen the close.
    const bool served = vz::test_support::eventually(
        [&] {
            CameraHandle again(server.cameraName());
            return again.openResult() == VZERR_OK;
        },
        10s, 20ms);
    EXPECT_TRUE(served);
}

TEST(ServerAccess, BadAddressListsAreRefusedAtStart) {
    // The prefix 33 exceeds the 32 bits of an IPv4 address and 129 the 128 bits of an IPv6 one.
    // The trailing comma leaves an empty entry, which spoils the list although the entry before it
    // is good.
    for (const char* list : {"10.0.0.0/33", "nonsense", "10.0.0.0/8,", "::1/129"}) {
        ServerProcess server{{"--control-from", list}};
        EXPECT_FALSE(server.started()) << list;
    }
}

TEST(ServerCamera, WithoutACameraLinkClientsAreToldAndFramesStillFlow) {
    ServerProcess server{{"--camera", "COM2"},
                         {{"VZCAM_COM2", "/nonexistent/camera"}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_TRUE(server.started());
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(raw.queryStatus(reply));
    EXPECT_EQ(statusFlags(reply), FLAG_NO_CAMERA_LINK);

    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    EXPECT_EQ(VZCONTROL(camera.handle(), VZCTRL_HOME), VZERR_CAMERAOPEN);
    CameraOptions options{};
    ASSERT_EQ(VZGETCAMERAOPT(camera.handle(), &options), VZERR_OK);
    EXPECT_EQ(options.panSpeed, 500);  // what the profile holds, defaults here
    const CaptureFormat format{15, 2, 0, 0};
    std::vector<uint8_t> frame(VZ_FRAME_BYTES(15, 2));
    EXPECT_EQ(VZCAPTUREVIDEO(camera.handle(), &format, frame.data()), VZERR_OK);
    EXPECT_TRUE(server.waitForLog("cannot be opened"));
    // The code in the line is named, not only numbered.
    EXPECT_TRUE(server.waitForLog("(error 1002 VZERR_CAMERAOPEN)")) << server.log();
    EXPECT_EQ(server.log().find("cannot be opened (error"), std::string::npos) << server.log();
}

// A simulated camera behind a pseudo-terminal that the test owns, so that it
// can turn the camera faulty and cut the line.
class PtyCamera {
  public:
    PtyCamera() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        // Reached through a link that goes with the line when it is cut: the
        // server opens a lost link again by its name, and a freed terminal's
        // number is soon another test's.
        link_ = directory_.file("ttyCAM");
        if (symlink(ptsname(master_), link_.c_str()) != 0) return;
        slavePath_ = link_;
        if (pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { vz::sim::serveSimCamera(master_, camera_, wake_[0]); });
    }
    ~PtyCamera() { cut(); }
    const std::string& slavePath() const { return slavePath_; }
    vz::sim::SimCamera& camera() { return camera_; }
    // Stops answering and hangs up the line.
    void cut() {
        if (!link_.empty()) unlink(link_.c_str());
        if (thread_.joinable()) {
            const char byte = 1;
            (void)!write(wake_[1], &byte, 1);
            thread_.join();
        }
        if (master_ >= 0) close(master_);
        master_ = -1;
        for (int& fd : wake_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

  private:
    vz::sim::SimCamera camera_;
    TempDir directory_;
    std::string link_;
    int master_ = -1;
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::thread thread_;
};

TEST(ServerCamera, AFaultyOrLostCameraShowsInTheFlagsAndServingGoesOn) {
    PtyCamera pty;
    ASSERT_FALSE(pty.slavePath().empty());
    ServerProcess server{{"--camera", "COM1", "--poll-interval", "0.02"},
                         {{"VZCAM_COM1", pty.slavePath()}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_TRUE(server.started());
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(flagsBecome(raw, 0, reply)) << server.log();

    pty.camera().setFaults(vz::sim::SimFaults{.fault = true});
    ASSERT_TRUE(flagsBecome(raw, FLAG_CAMERA_UNUSABLE, reply)) << server.log();
    EXPECT_NE(cameraStatusWord(reply) & 0x1000, 0);
    {
        CameraHandle camera(server.cameraName());
        ASSERT_EQ(camera.openResult(), VZERR_OK);
        EXPECT_EQ(VZCONTROL(camera.handle(), VZCTRL_HOME), VZERR_REMOTEFLAG4);
    }
    pty.camera().setFaults(vz::sim::SimFaults{});
    ASSERT_TRUE(flagsBecome(raw, 0, reply));

    // Cut, the link is given up: the server holds none until it opens again.
    pty.cut();
    ASSERT_TRUE(flagsBecome(raw, FLAG_NO_CAMERA_LINK, reply)) << server.log();
    EXPECT_EQ(cameraStatusWord(reply), 0);
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    CameraPreset presets[VZ_PRESET_COUNT];
    EXPECT_EQ(VZGETPRESET(camera.handle(), presets), VZERR_OK);
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(camera.handle(), &position), VZERR_OK);
    const CaptureFormat format{7, 2, 0, 0};
    std::vector<uint8_t> frame(VZ_FRAME_BYTES(7, 2));
    EXPECT_EQ(VZCAPTUREVIDEO(camera.handle(), &format, frame.data()), VZERR_OK);
    EXPECT_EQ(VZCONTROL(camera.handle(), VZCTRL_HOME), VZERR_CAMERAOPEN);
    EXPECT_TRUE(server.waitForLog("link broke"));
}

// A USB-serial adapter unplugged and plugged back in: its device goes away,
// and a new one appears at the same path (a udev-style link to the terminal).
// The server closes the broken link, opens the new one, and sends the stored
// options to the camera again.
TEST(ServerCamera, ALinkWhoseDeviceComesBackIsOpenedAgainWithTheStoredOptions) {
    const TempDir directory;
    const std::string adapter = directory.file("ttyUSB0");
    auto plugIn = [&](PtyCamera& pty) {
        unlink(adapter.c_str());
        return symlink(pty.slavePath().c_str(), adapter.c_str()) == 0;
    };
    auto first = std::make_unique<PtyCamera>();
    ASSERT_TRUE(plugIn(*first));
    ServerProcess server{
        {"--camera", "COM1", "--poll-interval", "0.02", "--reopen-interval", "0.1"},
        {{"VZCAM_COM1", adapter}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_TRUE(server.started());
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(flagsBecome(raw, 0, reply)) << server.log();
    {
        CameraHandle camera(server.cameraName());
        ASSERT_EQ(camera.openResult(), VZERR_OK);
        CameraOptions options{};
        ASSERT_EQ(VZGETCAMERAOPT(camera.handle(), &options), VZERR_OK);
        options.panSpeed = 321;
        ASSERT_EQ(VZSETCAMERAOPT(camera.handle(), &options), VZERR_OK);
    }
    ASSERT_TRUE(server.waitForLog("camera")) << server.log();

    // Unplugged: the terminal and its link go; the server holds no link.
    unlink(adapter.c_str());
    first.reset();
    ASSERT_TRUE(flagsBecome(raw, FLAG_NO_CAMERA_LINK, reply)) << server.log();
    EXPECT_EQ(cameraStatusWord(reply), 0);

    // Plugged back in at the same path.
    PtyCamera second;
    ASSERT_TRUE(plugIn(second));
    ASSERT_TRUE(flagsBecome(raw, 0, reply)) << server.log();
    EXPECT_TRUE(server.waitForLog("open again")) << server.log();
    EXPECT_EQ(second.camera().settings().panSpeed, 321) << "the stored options go to the camera";

    unlink(adapter.c_str());
}

}  // namespace
}  // namespace vzcamd_test
