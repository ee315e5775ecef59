// A Pelco-D keyboard, written here from the public frame description, on a
// real pseudo-terminal that vzcamd reads through a link (as udev names a
// USB adapter), driving a simulated VISCA head: drives and stops at their
// speeds, zoom, presets, noise on the line, other cameras' frames, the
// lock and the level, the watchdog, the port going and coming back; each
// checked against the head's own position and transcript.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "include/vzcam.h"
#include "sim/head_transcript.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/served_pty.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vzcamd_test;
using namespace std::chrono_literals;
using vz::test_support::eventually;
using vz::test_support::PtyViscaHead;
using Bytes = std::vector<uint8_t>;

// FF, address, command 1, command 2, data 1, data 2, and the low byte of
// the sum of the five.
Bytes frame(uint8_t address, uint8_t c1, uint8_t c2, uint8_t d1, uint8_t d2) {
    return {0xFF, address, c1, c2, d1, d2, static_cast<uint8_t>(address + c1 + c2 + d1 + d2)};
}
constexpr uint8_t RIGHT = 0x02, LEFT = 0x04, UP = 0x08, TELE = 0x20, WIDE = 0x40;
Bytes drive(uint8_t bits, uint8_t panSpeed = 0x20, uint8_t tiltSpeed = 0x20, uint8_t address = 1) {
    return frame(address, 0, bits, panSpeed, tiltSpeed);
}
Bytes stopFrame(uint8_t address = 1) {
    return frame(address, 0, 0, 0, 0);
}
Bytes preset(uint8_t command, uint8_t number) {
    return frame(1, 0, command, 0, number);
}
constexpr uint8_t SET = 0x03, CLEAR = 0x05, GO = 0x07;

// The keyboard's end of a pseudo-terminal, and the link vzcamd is given.
class Keyboard {
  public:
    Keyboard() : link_(dir_.file("keyboard")) { plugIn(); }
    ~Keyboard() { unplug(); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    const std::string& link() const { return link_; }
    bool ready() const { return master_ >= 0; }
    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The adapter pulled: the link goes and the terminal closes under vzcamd.
    void unplug() {
        std::error_code ignored;
        std::filesystem::remove(link_, ignored);
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        master_ = slave_ = -1;
    }
    // Plugged in again: a new terminal under the same link.
    void plugIn() {
        const std::string path = vz::test_support::openRawPty(&master_, &slave_);
        if (path.empty()) return unplug();
        std::filesystem::create_symlink(path, link_);
    }

  private:
    TempDir dir_;
    std::string link_;
    int master_ = -1;
    int slave_ = -1;
};

struct Rig {
    explicit Rig(const std::string& parameters = "", std::vector<std::string> more = {})
        : head(",baud=38400"), server(arguments(head, keyboard, parameters, std::move(more))) {}

    static std::vector<std::string> arguments(const PtyViscaHead& head, const Keyboard& keyboard,
                                              const std::string& parameters,
                                              std::vector<std::string> more) {
        std::vector<std::string> a{"--camera",        head.setting(),
                                   "--pelco-input",   keyboard.link() + parameters,
                                   "--poll-interval", "0.05"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    bool ready() const {
        return head.ready() && keyboard.ready() && server.started() &&
               server.waitForLog("Pelco-D keyboard on");
    }
    vz::sim::SimPose pose() { return head.camera().pose(); }
    size_t mark() { return head.transcript().size(); }
    std::vector<std::string> packetsSince(size_t mark, bool (*wanted)(const std::string&)) {
        std::vector<std::string> found;
        for (const auto& e : head.transcript().hostPacketsFrom(mark)) {
            if (wanted(e.bytes)) found.push_back(e.bytes);
        }
        return found;
    }
    bool stopReaches(size_t mark, std::chrono::milliseconds limit = 5s) {
        return eventually([&] { return !packetsSince(mark, stops).empty(); }, limit);
    }
    // When the first stop after the first drive since mark reached the
    // head (a speed change goes out as a stop too, before its drive).
    std::optional<std::chrono::steady_clock::time_point> stopAfterDrive(size_t mark) {
        bool driven = false;
        for (const auto& e : head.transcript().hostPacketsFrom(mark)) {
            if (drives(e.bytes)) driven = true;
            if (driven && stops(e.bytes)) return e.at;
        }
        return std::nullopt;
    }
    bool moveReaches(size_t mark) {
        return eventually([&] { return !packetsSince(mark, moves).empty(); });
    }
    // Nothing that moves the head reaches it while the server takes its time.
    bool noMoveAfter(size_t mark) {
        std::this_thread::sleep_for(300ms);
        return packetsSince(mark, moves).empty();
    }
    static bool moves(const std::string& p) { return vz::test_support::viscaPacketMoves(p); }
    static bool stops(const std::string& p) { return vz::test_support::viscaPacketStops(p); }
    static bool drives(const std::string& p) {
        return p.size() == 9 && static_cast<uint8_t>(p[2]) == 0x06 &&
               static_cast<uint8_t>(p[3]) == 0x01 && moves(p);
    }

    PtyViscaHead head;
    Keyboard keyboard;
    ServerProcess server;
};

// The stick held right and let go, up, the zoom both ways, each at the
// head's own position; the drive's speed byte follows the keyboard's.
TEST(PelcoKeyboard, DrivesStopsAndZooms) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    const auto start = rig.pose();

    size_t mark = rig.mark();
    rig.keyboard.send(drive(RIGHT));
    ASSERT_TRUE(rig.moveReaches(mark)) << rig.server.log();
    EXPECT_TRUE(eventually([&] { return rig.pose().pan > start.pan + 20; }));
    mark = rig.mark();
    rig.keyboard.send(stopFrame());
    ASSERT_TRUE(rig.stopReaches(mark)) << rig.server.log();
    std::this_thread::sleep_for(200ms);
    const auto stopped = rig.pose();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.pose().pan, stopped.pan);

    mark = rig.mark();
    rig.keyboard.send(drive(UP, 0, 0x30));
    EXPECT_TRUE(eventually([&] { return rig.pose().tilt > stopped.tilt + 20; }));
    rig.keyboard.send(stopFrame());
    ASSERT_TRUE(rig.stopReaches(mark));

    const int zoomBefore = rig.pose().zoom;
    rig.keyboard.send(drive(TELE, 0, 0));
    EXPECT_TRUE(eventually([&] { return rig.pose().zoom > zoomBefore + 20; }));
    const int zoomTele = rig.pose().zoom;
    rig.keyboard.send(drive(WIDE, 0, 0));
    EXPECT_TRUE(eventually([&] { return rig.pose().zoom < zoomTele - 20; }));
    rig.keyboard.send(stopFrame());

    // Slow, fastest and turbo: the speed byte of each drive packet.
    std::vector<int> speeds;
    for (const uint8_t speed : {uint8_t{0x04}, uint8_t{0x3F}, uint8_t{0xFF}}) {
        mark = rig.mark();
        rig.keyboard.send(drive(LEFT, speed));
        ASSERT_TRUE(eventually([&] { return !rig.packetsSince(mark, Rig::drives).empty(); }));
        speeds.push_back(static_cast<uint8_t>(rig.packetsSince(mark, Rig::drives).back()[4]));
        mark = rig.mark();
        rig.keyboard.send(stopFrame());
        ASSERT_TRUE(rig.stopReaches(mark));
    }
    ASSERT_EQ(speeds.size(), 3u);
    EXPECT_LT(speeds[0], speeds[1]);
    EXPECT_EQ(speeds[1], speeds[2]);
    EXPECT_EQ(speeds[2], 0x18);  // VISCA's fastest pan
}

// A preset's position as the server tells it; empty when unread.
std::vector<int> presetAt(const CameraHandle& camera, int index) {
    CameraPreset presets[VZ_PRESET_COUNT]{};
    if (VZGETPRESET(camera.handle(), presets) != VZERR_OK) return {};
    const CameraPreset& p = presets[index];
    return {p.pan, p.tilt, p.zoom};
}

// A preset stored where the keyboard drove the head, and gone to from
// elsewhere, then cleared; numbers past the camera's eight move nothing.
TEST(PelcoKeyboard, PresetsSetClearAndGo) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    // Past the eight, and zero: counted, nothing moves.
    const size_t first = rig.mark();
    rig.keyboard.send(preset(GO, 9));
    rig.keyboard.send(preset(GO, 0));
    rig.keyboard.send(preset(SET, 95));
    EXPECT_TRUE(rig.noMoveAfter(first));

    const auto driveFor = [&](uint8_t bits) {
        size_t mark = rig.mark();
        rig.keyboard.send(drive(bits, 0x3F, 0x3F));
        ASSERT_TRUE(rig.moveReaches(mark));
        std::this_thread::sleep_for(300ms);
        mark = rig.mark();
        rig.keyboard.send(stopFrame());
        ASSERT_TRUE(rig.stopReaches(mark));
        std::this_thread::sleep_for(200ms);
    };
    driveFor(RIGHT);
    driveFor(UP);
    const auto stored = rig.pose();
    CameraHandle reader(rig.server.cameraName());
    ASSERT_EQ(reader.openResult(), VZERR_OK);
    const std::vector<int> empty = presetAt(reader, 2);
    ASSERT_EQ(empty.size(), 3u);
    rig.keyboard.send(preset(SET, 3));
    EXPECT_TRUE(eventually([&] {
        const auto now = presetAt(reader, 2);
        return !now.empty() && now != empty;
    })) << rig.server.log();
    const std::vector<int> kept = presetAt(reader, 2);

    driveFor(LEFT);
    ASSERT_GT(std::abs(rig.pose().pan - stored.pan), 10);
    rig.keyboard.send(preset(GO, 3));
    EXPECT_TRUE(eventually([&] {
        const auto p = rig.pose();
        return std::abs(p.pan - stored.pan) <= 2 && std::abs(p.tilt - stored.tilt) <= 2;
    })) << rig.server.log();

    // Cleared, the record holds the lowest corner, where a recall now goes.
    rig.keyboard.send(preset(CLEAR, 3));
    EXPECT_TRUE(eventually([&] { return presetAt(reader, 2) != kept; }));
    rig.keyboard.send(preset(GO, 3));
    EXPECT_TRUE(eventually([&] {
        const auto p = rig.pose();
        return p.pan == 0 && p.tilt == 0;
    })) << rig.pose().pan
        << "," << rig.pose().tilt;
    reader.close();
    ASSERT_EQ(WEXITSTATUS(rig.server.stop(SIGTERM)), 0);
    EXPECT_NE(rig.server.log().find(" 3 presets outside the camera's"), std::string::npos)
        << rig.server.log();
}

// Noise, frames cut short, failed checksums and other cameras' frames
// among the keyboard's own: only the keyboard's whole frames are obeyed.
TEST(PelcoKeyboard, NoiseAndOtherAddresses) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    size_t mark = rig.mark();
    Bytes badSum = drive(RIGHT);
    badSum[6] ^= 0x5A;
    Bytes noise{0x00, 0x13, 0x7E};
    Bytes cutShort{0xFF, 0x01};
    rig.keyboard.send(noise);
    rig.keyboard.send(badSum);
    rig.keyboard.send(cutShort);
    rig.keyboard.send(drive(RIGHT, 0x20, 0x20, 2));
    rig.keyboard.send(stopFrame(2));
    EXPECT_TRUE(rig.noMoveAfter(mark)) << rig.server.log();

    // A frame in two writes, after noise, is obeyed.
    const Bytes left = drive(LEFT);
    rig.keyboard.send(noise);
    rig.keyboard.send(Bytes(left.begin(), left.begin() + 3));
    std::this_thread::sleep_for(50ms);
    rig.keyboard.send(Bytes(left.begin() + 3, left.end()));
    ASSERT_TRUE(rig.moveReaches(mark)) << rig.server.log();
    mark = rig.mark();
    rig.keyboard.send(stopFrame(2));  // another camera's stop stops nothing here
    rig.keyboard.send(stopFrame());
    ASSERT_TRUE(rig.stopReaches(mark));

    ASSERT_EQ(WEXITSTATUS(rig.server.stop(SIGTERM)), 0);
    const std::string log = rig.server.log();
    // Noise 3 + 3, the failed frame's 6 after its sync byte, and the cut
    // frame's address, whose sync byte starts a failed frame of its own.
    EXPECT_NE(log.find(" 5 frames, 13 garbage bytes, 2 bad checksums, 3 for other addresses, "
                       "0 refused, 0 ignored,"),
              std::string::npos)
        << log;
}

// Another client's control lock, and a keyboard given the User level,
// hold the keyboard off; released, the keyboard drives again.
TEST(PelcoKeyboard, LockAndLevelRefuse) {
    {
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.server.log();
        CameraHandle holder(rig.server.cameraName());
        ASSERT_EQ(holder.openResult(), VZERR_OK);
        ASSERT_EQ(VZLOCK(holder.handle(), 1), VZERR_OK);
        const size_t mark = rig.mark();
        rig.keyboard.send(drive(RIGHT));
        rig.keyboard.send(preset(GO, 1));
        EXPECT_TRUE(rig.noMoveAfter(mark));
        ASSERT_EQ(VZLOCK(holder.handle(), 0), VZERR_OK);
        // The held stick's next repeat is obeyed.
        rig.keyboard.send(drive(RIGHT));
        EXPECT_TRUE(rig.moveReaches(mark)) << rig.server.log();
        rig.keyboard.send(stopFrame());
    }
    {
        Rig rig(",level=user");
        ASSERT_TRUE(rig.ready()) << rig.server.log();
        const size_t mark = rig.mark();
        rig.keyboard.send(drive(RIGHT));
        rig.keyboard.send(preset(SET, 1));
        EXPECT_TRUE(rig.noMoveAfter(mark));
        ASSERT_EQ(WEXITSTATUS(rig.server.stop(SIGTERM)), 0);
        EXPECT_NE(rig.server.log().find(" 2 refused, "), std::string::npos) << rig.server.log();
    }
}

// Repeats keep a drive going past the watchdog's time; once they cease
// (the stop lost, the cable pulled) the drive stops within a bound.
TEST(PelcoKeyboard, WatchdogStopsALostDrive) {
    Rig rig(",watchdog=2");
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    const size_t mark = rig.mark();
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    auto lastSent = std::chrono::steady_clock::now();
    while (lastSent < until) {
        lastSent = std::chrono::steady_clock::now();
        rig.keyboard.send(drive(RIGHT));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(rig.stopAfterDrive(mark)) << rig.server.log();
    ASSERT_TRUE(eventually([&] { return rig.stopAfterDrive(mark).has_value(); }))
        << rig.server.log();
    // The frame is read after it was written, and the watchdog runs from then.
    const auto stopAt = *rig.stopAfterDrive(mark);
    EXPECT_GE(stopAt - lastSent, 2000ms);
    EXPECT_LE(stopAt - lastSent, 8000ms);
    EXPECT_TRUE(rig.server.waitForLog("no frame for 2000 ms during a drive; stopped"));
}

// The port goes away under vzcamd: logged, the camera protocol still
// served, and once it is back the keyboard drives again.
TEST(PelcoKeyboard, PortVanishesAndReturns) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    rig.keyboard.unplug();
    ASSERT_TRUE(rig.server.waitForLog("went away")) << rig.server.log();
    {
        CameraHandle client(rig.server.cameraName());
        EXPECT_EQ(client.openResult(), VZERR_OK);
    }
    rig.keyboard.plugIn();
    ASSERT_TRUE(rig.keyboard.ready());
    const auto opens = [&] {
        const std::string log = rig.server.log();
        size_t n = 0;
        for (size_t at = log.find("Pelco-D keyboard on"); at != std::string::npos;
             at = log.find("Pelco-D keyboard on", at + 1)) {
            ++n;
        }
        return n;
    };
    ASSERT_TRUE(eventually([&] { return opens() == 2; }, 15s)) << rig.server.log();
    size_t mark = rig.mark();
    rig.keyboard.send(drive(RIGHT));
    ASSERT_TRUE(rig.moveReaches(mark)) << rig.server.log();
    mark = rig.mark();
    rig.keyboard.send(stopFrame());
    EXPECT_TRUE(rig.stopReaches(mark));
}

}  // namespace
