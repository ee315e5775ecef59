// The server on a free loopback port with the simulated camera, driven
// through the library's remote handles: what one client stores or moves,
// every client and the local back end see, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "interface/position_units.h"
#include "protocol/wire_format.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"

namespace vzcamd_test {
namespace {

using namespace vz::wire;
using Clock = std::chrono::steady_clock;

// Every test gets its own server process from the ServerEndToEnd fixture and drives it in one of
// two ways. CameraHandle goes through the library calls a program would use, while RawClient sends
// and reads the protocol's bytes where their layout or order matters. Local handles on COM1, set
// up by LocalSimEnvironment, give a second view to compare with. Moves take time, so positions are
// polled with reachesPosition, and expected positions pass through roundTrip first because the
// camera works in device units.
bool operator==(const CameraPosition& a, const CameraPosition& b) {
    return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom;
}

// Converts to device units and back, which gives the position a client can actually read after a
// move. The two scales need not match step for step, so comparing with the raw target could wait
// for a value that never comes.
CameraPosition roundTrip(CameraPosition p) {
    vz::toDeviceUnits(p);
    vz::toCallerUnits(p);
    return p;
}

// Polls the position until it equals target, within the limit.
bool reachesPosition(int16_t handle, const CameraPosition& target,
                     std::chrono::milliseconds limit = 20s) {
    return vz::test_support::eventually(
        [&] {
            // A failed read counts as not there yet, so polling goes on until the limit instead of
            // stopping at the first error.
            CameraPosition now{};
            return VZGETCAMERAPOS(handle, &now) == VZERR_OK && now == target;
        },
        limit, 20ms);
}

// Watches the position for a while and tells whether it ever left start.
bool staysAt(int16_t handle, const CameraPosition& start, std::chrono::milliseconds span) {
    // Samples every 20 ms, so a span of 1500 ms gives about 75 looks at most. A failed read also
    // ends the watch with false, so a broken connection cannot pass for a camera at rest.
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        CameraPosition now{};
        if (VZGETCAMERAPOS(handle, &now) != VZERR_OK || !(now == start)) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The record starts zeroed and at most sizeof p.name - 1 bytes are copied, so the name always ends
// in a NUL and the bytes behind it are zero. The tests compare whole records byte by byte and rely
// on that.
CameraPreset presetOf(int16_t pan, int16_t tilt, int16_t zoom, const char* name) {
    CameraPreset p{};
    p.pan = pan;
    p.tilt = tilt;
    p.zoom = zoom;
    std::memcpy(p.name, name, std::min(std::strlen(name), sizeof p.name - 1));
    return p;
}

// The test program's own local handles use the simulated devices too, with
// a profile of their own.
class LocalSimEnvironment : public ::testing::Environment {
  public:
    // The framework calls this once before the first test, so the variables are in place before a
    // test opens a local handle. The last argument 1 replaces values inherited from the shell.
    void SetUp() override {
        setenv("VZCAM_COM1", "sim", 1);
        setenv("VZCAM_VIDEO", "sim", 1);
        setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
    }

  private:
    // A member, so the directory lasts as long as the environment object, which the framework
    // keeps until the tests are over.
    TempDir profile_;
};
// Initialising this constant registers the environment before main runs. GoogleTest owns the
// object and deletes it, so it must not be deleted here.
const auto* const localSim = ::testing::AddGlobalTestEnvironment(new LocalSimEnvironment);

// The server starts when the fixture is constructed, afresh for each test, so no settings or locks
// carry over. A failed ASSERT in SetUp skips the test body, which would otherwise talk to a server
// that is not there.
class ServerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.started()) << server.log(); }
    ServerProcess server;
};

TEST_F(ServerEndToEnd, OpenReportsTheStoredSettingsAndTheHomePosition) {
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    CameraOptions options{};
    ASSERT_EQ(VZGETCAMERAOPT(camera.handle(), &options), VZERR_OK);
    const CameraOptions defaults{500, 500, 0, 0, 1, 0, 1, 0};
    EXPECT_TRUE(sameBytes(&options, &defaults, sizeof options));
    CameraPreset presets[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(camera.handle(), presets), VZERR_OK);
    for (const CameraPreset& p : presets) {
        // A preset nobody has stored reads as pan 0, tilt 0, zoom 64 and an empty name, in all the
        // slots.
        const CameraPreset expected = presetOf(0, 0, 64, "");
        EXPECT_TRUE(sameBytes(&p, &expected, sizeof p));
    }
    CameraPosition position{};
    ASSERT_EQ(VZGETCAMERAPOS(camera.handle(), &position), VZERR_OK);
    EXPECT_TRUE(reachesPosition(camera.handle(), CameraPosition{0, 0, 0}));
    EXPECT_EQ(VZCONTROL(camera.handle(), VZCTRL_FOCUSAUTO), VZERR_OK);
    EXPECT_TRUE(server.waitForLog("hello \"vzcamd test\""));
    // A hello text cannot forge log lines.
    CameraHandle forger(server.cameraName(), "x\nvzcamd: error: forged");
    ASSERT_EQ(forger.openResult(), VZERR_OK);
    EXPECT_TRUE(server.waitForLog("hello \"x\\x0Avzcamd: error: forged\""));
}

TEST_F(ServerEndToEnd, StatusBlockCarriesTheServersWordsAndZerosElsewhere) {
    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    ASSERT_TRUE(client.sendCommand(RCODE_START));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.receiveExactly(STATUS_REPLY_SIZE, reply));
    // The first pass checks the status that answered RCODE_START, still in reply; the second
    // fetches one with queryStatus. Both must have the same layout and contents.
    for (int p : {1, 0}) {
        if (p == 0) {
            ASSERT_TRUE(client.queryStatus(reply));
        }
        EXPECT_EQ(reply[STATUS_REPLY_TYPE_OFFSET], MSG_STATUS);
        for (int i = 0; i < STATUS_REPLY_STATUS_OFFSET; ++i) {
            if (i != STATUS_REPLY_TYPE_OFFSET) {
                EXPECT_EQ(reply[i], 0) << "reply byte " << i;
            }
        }
        const uint8_t* status = reply.data() + STATUS_REPLY_STATUS_OFFSET;
        EXPECT_EQ(status[STATUS_FLAGS_OFFSET], 0);
        EXPECT_EQ(status[1], 0);
        for (int i = 8; i < STATUS_CAMERA_WORD_OFFSET; ++i)
            EXPECT_EQ(status[i], 0) << "status byte " << i;
        EXPECT_EQ(getU16(status + STATUS_CAMERA_WORD_OFFSET) & 0x1000, 0);
        EXPECT_EQ(getU16(status + STATUS_SPARE_WORD_OFFSET), 0);
        // These match the defaults a library client sees in {500, 500, 0, 0, 1, 0, 1, 0}: entry 0
        // is 500 and entry 4 is 1.
        EXPECT_EQ(getI16(status + STATUS_OPTION_OFFSETS[0]), 500);
        EXPECT_EQ(getI16(status + STATUS_OPTION_OFFSETS[4]), 1);
        // The first preset is unset, with pan 0 and tilt 0 for a library caller. On the wire these
        // are 650 and 289, so a zero here would mean the conversion was left out.
        EXPECT_EQ(getI16(status + STATUS_PRESETS_OFFSET), 650);  // device units
        EXPECT_EQ(getI16(status + STATUS_PRESETS_OFFSET + 2), 289);
    }
}

TEST_F(ServerEndToEnd, OptionsStoredByOneClientReachTheOthersAndTheProfile) {
    CameraHandle writer(server.cameraName());
    CameraHandle reader(server.cameraName());
    ASSERT_EQ(writer.openResult(), VZERR_OK);
    ASSERT_EQ(reader.openResult(), VZERR_OK);
    // Each of the eight values differs from its default in {500, 500, 0, 0, 1, 0, 1, 0}, so a
    // field that is dropped on the way shows up in the comparison.
    const CameraOptions changed{300, 200, 5, 2, 0, 1, 0, 1};
    ASSERT_EQ(VZSETCAMERAOPT(writer.handle(), &changed), VZERR_OK);
    CameraOptions seen{};
    // The writer reads its own write at once; the other client too, since
    // the write is done before the writer's next request is read.
    ASSERT_EQ(VZGETCAMERAOPT(writer.handle(), &seen), VZERR_OK);
    EXPECT_TRUE(sameBytes(&seen, &changed, sizeof seen));
    ASSERT_EQ(VZGETCAMERAOPT(reader.handle(), &seen), VZERR_OK);
    EXPECT_TRUE(sameBytes(&seen, &changed, sizeof seen));
    // The profile is read while the server is still running and both handles are open, so the
    // settings must be written when they are set, not at shutdown.
    const std::string profile = fileText(server.profileDir() / "LUMAVEX.INI");
    EXPECT_THAT(profile, ::testing::HasSubstr("PanSpeed=300"));
    EXPECT_THAT(profile, ::testing::HasSubstr("ShutterSpeed=2"));
    EXPECT_THAT(profile, ::testing::HasSubstr("WideConverter=TRUE"));
}

TEST_F(ServerEndToEnd, PresetsCrossInAll37BytesRemotelyAndLocally) {
    CameraHandle writer(server.cameraName());
    CameraHandle reader(server.cameraName());
    ASSERT_EQ(writer.openResult(), VZERR_OK);
    ASSERT_EQ(reader.openResult(), VZERR_OK);
    // Pan and tilt that come back from device units unchanged.
    const CameraPreset full = presetOf(100, 200, 77, "abcdefghijklmnopqrstuvwxyz0123");
    CameraPreset tail = presetOf(-500, -200, 128, "Door");
    // "Door" and its NUL take 5 bytes, and the rest of the name is filled with 0x5A. Copying the
    // name as a C string anywhere on the way would lose these bytes and fail the comparison.
    std::memset(tail.name + 5, 0x5A, sizeof tail.name - 5);  // bytes behind the NUL
    // Preset numbers in the calls start at 1 and the array at 0, so presets 3 and 8 are read back
    // from presets[2] and presets[7].
    ASSERT_EQ(VZSETPRESET(writer.handle(), &full, 3), VZERR_OK);
    ASSERT_EQ(VZSETPRESET(writer.handle(), &tail, 8), VZERR_OK);

    CameraPreset presets[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(reader.handle(), presets), VZERR_OK);
    EXPECT_TRUE(sameBytes(&presets[2], &full, sizeof full));
    EXPECT_TRUE(sameBytes(&presets[7], &tail, sizeof tail));
    const CameraPreset untouched = presetOf(0, 0, 64, "");
    EXPECT_TRUE(sameBytes(&presets[0], &untouched, sizeof untouched));

    // On the wire: device units, the record whole.
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(raw.queryStatus(reply));
    CameraPreset device = full;
    vz::toDeviceUnits(device);
    // Two whole records are skipped to reach the third, which holds preset 3. It is compared with
    // a copy converted to device units, as no library call has converted the reply back.
    EXPECT_TRUE(sameBytes(
        reply.data() + STATUS_REPLY_STATUS_OFFSET + STATUS_PRESETS_OFFSET + 2 * PRESET_RECORD_SIZE,
        &device, sizeof device));

    // The local back end of another process, reading the server's profile.
    writer.close();
    reader.close();
    ASSERT_EQ(server.stop(SIGTERM), 0);
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string ownProfile = std::getenv("VZCAM_PROFILE_DIR");
    setenv("VZCAM_PROFILE_DIR", server.profileDir().c_str(), 1);
    // The variable names the server's directory only while this handle opens and is put back
    // before the presets are read, so later local handles use the test program's own profile
    // again.
    CameraHandle local("COM1");
    setenv("VZCAM_PROFILE_DIR", ownProfile.c_str(), 1);
    ASSERT_EQ(local.openResult(), VZERR_OK);
    ASSERT_EQ(VZGETPRESET(local.handle(), presets), VZERR_OK);
    EXPECT_TRUE(sameBytes(&presets[2], &full, sizeof full));
}

TEST_F(ServerEndToEnd, AbsoluteMovesAndPresetMovesShowInThePosition) {
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    const CameraPosition target{100, -50, 40};
    ASSERT_EQ(VZSETCAMERAPOS(camera.handle(), &target), VZERR_OK);
    EXPECT_TRUE(reachesPosition(camera.handle(), roundTrip(target)));

    // This position differs from the first target in all three values, so reaching it can only
    // come from the preset move and not from the camera still standing where the first move left
    // it.
    const CameraPreset door = presetOf(-120, 60, 20, "Door");
    ASSERT_EQ(VZSETPRESET(camera.handle(), &door, 2), VZERR_OK);
    ASSERT_EQ(VZMOVEPRESET(camera.handle(), 2), VZERR_OK);
    EXPECT_TRUE(reachesPosition(camera.handle(), roundTrip(CameraPosition{-120, 60, 20})));
}

TEST_F(ServerEndToEnd, TheControlLockKeepsOthersOutUntilItsHolderLeaves) {
    // Held by pointer so that the test can close this one handle midway, with reset, while the
    // others stay open.
    auto holder = std::make_unique<CameraHandle>(server.cameraName());
    CameraHandle other(server.cameraName());
    ASSERT_EQ(holder->openResult(), VZERR_OK);
    ASSERT_EQ(other.openResult(), VZERR_OK);
    // staysAt needs a known start, so the camera must have come to rest at home before the lock is
    // tested.
    ASSERT_TRUE(reachesPosition(other.handle(), CameraPosition{0, 0, 0}));

    ASSERT_EQ(VZLOCK(holder->handle(), 1), VZERR_OK);
    EXPECT_EQ(VZLOCK(holder->handle(), 1), VZERR_OK);  // its own again
    EXPECT_EQ(VZLOCK(other.handle(), 1), VZERR_LOCKED);
    EXPECT_EQ(VZLOCK(other.handle(), 0), VZERR_OK);  // a release of nothing: no reply read

    // The other client's requests leave without error and change nothing.
    const CameraPosition away{300, 100, 90};
    EXPECT_EQ(VZSETCAMERAPOS(other.handle(), &away), VZERR_OK);
    const CameraOptions changed{1, 2, 3, 1, 0, 0, 0, 0};
    EXPECT_EQ(VZSETCAMERAOPT(other.handle(), &changed), VZERR_OK);
    EXPECT_EQ(VZCONTROL(other.handle(), VZCTRL_PANRIGHT), VZERR_OK);
    EXPECT_TRUE(staysAt(other.handle(), CameraPosition{0, 0, 0}, 1500ms));
    CameraOptions options{};
    ASSERT_EQ(VZGETCAMERAOPT(other.handle(), &options), VZERR_OK);
    // The refused write asked for a pan speed of 1. The call itself returned VZERR_OK, so only
    // reading the options back shows that nothing was stored.
    EXPECT_EQ(options.panSpeed, 500);

    // The holder drives; every status to the other carries flag 0x02.
    const CameraPosition target{-200, 0, 10};
    ASSERT_EQ(VZSETCAMERAPOS(holder->handle(), &target), VZERR_OK);
    EXPECT_TRUE(reachesPosition(other.handle(), roundTrip(target)));

    // Closing the holder's handle frees the lock.
    holder.reset();
    // Starts as VZERR_LOCKED so that it holds a refusal even before the first try. The server
    // notices the closed connection in its own time, hence the polling; any other result ends it
    // at once and is reported by the check after it.
    int16_t result = VZERR_LOCKED;
    vz::test_support::eventually(
        [&] {
            result = VZLOCK(other.handle(), 1);
            return result != VZERR_LOCKED;
        },
        10s, 20ms);
    EXPECT_EQ(result, VZERR_OK);
    CameraHandle third(server.cameraName());
    ASSERT_EQ(third.openResult(), VZERR_OK);
    // Shows that the lock really moved to the other client: the third is refused until the new
    // holder gives it up with VZLOCK 0, this time without closing its handle.
    EXPECT_EQ(VZLOCK(third.handle(), 1), VZERR_LOCKED);
    EXPECT_EQ(VZLOCK(other.handle(), 0), VZERR_OK);
    EXPECT_EQ(VZLOCK(third.handle(), 1), VZERR_OK);
}

TEST_F(ServerEndToEnd, FramesOfEveryDepthMatchALocalCaptureOfTheSameView) {
    CameraHandle remote(server.cameraName());
    CameraHandle local("COM1");
    ASSERT_EQ(remote.openResult(), VZERR_OK);
    ASSERT_EQ(local.openResult(), VZERR_OK);
    // Both simulated cameras rest at home, so both see the same picture.
    ASSERT_TRUE(reachesPosition(remote.handle(), CameraPosition{0, 0, 0}));
    ASSERT_TRUE(reachesPosition(local.handle(), CameraPosition{0, 0, 0}));
    const CaptureFormat formats[] = {{0, 0, 0, 0},  {3, 1, 0, 0},  {7, 2, 0, 0},
                                     {15, 0, 0, 0}, {15, 1, 0, 0}, {15, 2, 7, -7}};
    for (const CaptureFormat& format : formats) {
        SCOPED_TRACE(testing::Message()
                     << "format " << format.sizeIndex << "/" << format.depthIndex);
        const size_t bytes = VZ_FRAME_BYTES(format.sizeIndex, format.depthIndex);
        // The buffers start with different fill bytes, so a capture that reports success but
        // writes nothing cannot compare equal. The 16 extra bytes give room to detect a write past
        // the frame.
        std::vector<uint8_t> remoteFrame(bytes + 16, 0xEE);
        std::vector<uint8_t> localFrame(bytes, 0x11);
        ASSERT_EQ(VZCAPTUREVIDEO(remote.handle(), &format, remoteFrame.data()), VZERR_OK);
        ASSERT_EQ(VZCAPTUREVIDEO(local.handle(), &format, localFrame.data()), VZERR_OK);
        EXPECT_TRUE(sameBytes(remoteFrame.data(), localFrame.data(), bytes));
        // Nothing beyond the frame's own size.
        EXPECT_EQ(remoteFrame[bytes], 0xEE);
    }
}

TEST_F(ServerEndToEnd, AnInvalidCaptureFormatIsAnsweredWithNoFrame) {
    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    std::vector<uint8_t> reply;
    // The pairs step just past the largest size index, 15, and depth index, 2, that the frame test
    // captures, and below zero for each.
    for (auto [size, depth] : {std::pair<int16_t, int16_t>{16, 0}, {0, 3}, {-1, 0}, {0, -1}}) {
        ASSERT_TRUE(client.sendFrame(capturePayload(size, depth)));
        ASSERT_TRUE(client.receiveExactly(CAPTURE_REPLY_HEADER_SIZE, reply));
        EXPECT_EQ(reply[CAPTURE_REPLY_TYPE_OFFSET], MSG_CAPTURE);
        // Length 0 means that no frame bytes follow the header, so the next reply starts right
        // behind it. Reading a full header on each turn of the loop depends on this.
        EXPECT_EQ(getU32(reply.data() + CAPTURE_REPLY_LENGTH_OFFSET), 0u);
    }
    ASSERT_TRUE(client.sendFrame(capturePayload(1, 2)));
    ASSERT_TRUE(client.receiveExactly(CAPTURE_REPLY_HEADER_SIZE, reply));
    ASSERT_EQ(getU32(reply.data() + CAPTURE_REPLY_LENGTH_OFFSET), 80u * 60 * 3);
    ASSERT_TRUE(client.receiveExactly(80 * 60 * 3, reply));
    // Format 1/2 is 80 by 60 with 3 bytes a pixel, 14400 bytes. A status that reads properly after
    // exactly that many shows that the refused requests left no stray bytes in the stream.
    ASSERT_TRUE(client.queryStatus(reply));
    EXPECT_TRUE(server.waitForLog("capture format 16/0 is invalid"));
}

// Sends all its requests without reading anything, then ends only its sending side. The replies
// must still come complete and in the order asked: status, frame, status. Only then may the server
// close the connection.
TEST_F(ServerEndToEnd, AClientThatEndsItsSideGetsEveryAnswerFirst) {
    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    ASSERT_TRUE(client.sendCommand(RCODE_START));
    ASSERT_TRUE(client.sendFrame(capturePayload(1, 2)));
    ASSERT_TRUE(client.sendCommand(RCODE_STATUS, 1));
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.receiveExactly(STATUS_REPLY_SIZE, reply));
    EXPECT_EQ(reply[STATUS_REPLY_TYPE_OFFSET], MSG_STATUS);
    // Reads header and frame together, so the length field is checked at its usual offset from the
    // start of the reply.
    ASSERT_TRUE(client.receiveExactly(CAPTURE_REPLY_HEADER_SIZE + 80 * 60 * 3, reply));
    EXPECT_EQ(getU32(reply.data() + CAPTURE_REPLY_LENGTH_OFFSET), 80u * 60 * 3);
    ASSERT_TRUE(client.receiveExactly(STATUS_REPLY_SIZE, reply));
    EXPECT_EQ(reply[STATUS_REPLY_TYPE_OFFSET], MSG_STATUS);
    EXPECT_TRUE(client.closedByServer(5s));
    EXPECT_TRUE(server.waitForLog("closed: closed by the client"));
}

}  // namespace
}  // namespace vzcamd_test
