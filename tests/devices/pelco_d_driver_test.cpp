// The Pelco-D dialect of the camera driver against the simulated Pelco-D
// head: on a real pseudo-terminal whose every received byte is recorded,
// in the vzcam-sim program, and in-process.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/pelco_d_frames.h"
#include "devices/pelco_d_link.h"
#include "devices/port_setting.h"
#include "devices/vcc1_driver.h"
#include "sim/pelco_d_sim.h"
#include "tests/devices/dialect_driver_test.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using testing::hexBytes;
using testing::SimProgram;

// A simulated Pelco-D head on a pseudo-terminal that records what it is sent.
class PtyPelcoHead : public testing::RecordingPtyHead {
  public:
    explicit PtyPelcoHead(const std::string& parameters = "")
        : RecordingPtyHead("pelco-d", parameters, 100,
                           [](const PortSetting& setting, sim::SimCamera& camera) {
                               auto head = std::make_shared<sim::PelcoDSimHead>(camera, setting);
                               auto reader = std::make_shared<pelco_d::FrameReader>();
                               return [head, reader](std::string_view chunk, std::string& out) {
                                   reader->feed(chunk);
                                   while (std::optional<std::string> f = reader->next())
                                       head->answer(*f, out);
                               };
                           }) {}
};

class PelcoDriver : public testing::DialectDriverTest {};

// Each driver function's frames, from the Pelco-D frame description: FF,
// address, cmd1, cmd2, data1, data2, and the low byte of the sum of those
// five. Address 1 (3 where the row says), default ranges (pan 0..35999,
// tilt -9000..9000 sent as 0..35999, zoom 0..65535), default speeds (500:
// 0x20; 10..1000 onto 0x01..0x3F, pan 1000 turbo), the head at home
// (device 650, 289, 0). Functions Pelco-D lacks send nothing and answer
// CALL_LACKING; with the setting's write-only no query goes out.
using Transcript = testing::DriverTranscript;

const Transcript transcripts[] = {
    {"INIT2", "", [](auto& d) { return d.VCC1INIT2(); }, "", CALL_LACKING},
    {"SHUTPRO", "", [](auto& d) { return d.VCC1SHUTPRO(); }, "", CALL_LACKING},
    {"SHUT60", "", [](auto& d) { return d.VCC1SHUT60(); }, "", CALL_LACKING},
    {"SHUT100", "", [](auto& d) { return d.VCC1SHUT100(); }, "", CALL_LACKING},
    {"GETPANPOS", "", [](auto& d) { return d.VCC1GETPANPOS(); }, "FF 01 00 51 00 00 52", 650},
    {"GETTILTPOS", "", [](auto& d) { return d.VCC1GETTILTPOS(); }, "FF 01 00 53 00 00 54", 289},
    {"GETZOOMPOS", "", [](auto& d) { return d.VCC1GETZOOMPOS(); }, "FF 01 00 55 00 00 56", 0},
    {"GETSTATUS", "", [](auto& d) { return d.VCC1GETSTATUS(); },
     "FF 01 00 51 00 00 52 FF 01 00 53 00 00 54 FF 01 00 55 00 00 56", 0},
    {"SETPANPOS 1300", "", [](auto& d) { return d.VCC1SETPANPOS(1300); }, "FF 01 00 4B 8C 9F 77",
     0},
    {"SETTILTPOS 0", "", [](auto& d) { return d.VCC1SETTILTPOS(0); }, "FF 01 00 4D 69 78 2F", 0},
    // Zoom: device 0..128 onto 0..65535, nearest, both ends exact.
    {"SETZOOMPOS 128", "", [](auto& d) { return d.VCC1SETZOOMPOS(128); }, "FF 01 00 4F FF FF 4E",
     0},
    {"SETZOOMPOS 64", "", [](auto& d) { return d.VCC1SETZOOMPOS(64); }, "FF 01 00 4F 80 00 D0", 0},
    {"SETZOOMPOS 0", "", [](auto& d) { return d.VCC1SETZOOMPOS(0); }, "FF 01 00 4F 00 00 50", 0},
    {"SETPANSPEED 1000 (turbo), PANRIGHT", "",
     [](auto& d) { return static_cast<int16_t>(d.VCC1SETPANSPEED(1000) + d.VCC1PANRIGHT()); },
     "FF 01 00 02 FF 20 22", 0},
    {"both speeds 1000, PANRIGHT", "",
     [](auto& d) {
         return static_cast<int16_t>(d.VCC1SETPANSPEED(1000) + d.VCC1SETTILTSPEED(1000) +
                                     d.VCC1PANRIGHT());
     },
     "FF 01 00 02 FF 3F 41", 0},
    {"both speeds 999, PANRIGHT", "",
     [](auto& d) {
         return static_cast<int16_t>(d.VCC1SETPANSPEED(999) + d.VCC1SETTILTSPEED(999) +
                                     d.VCC1PANRIGHT());
     },
     "FF 01 00 02 3F 3F 81", 0},
    {"both speeds 10 (the lowest still moves), TILTUP", "",
     [](auto& d) {
         return static_cast<int16_t>(d.VCC1SETPANSPEED(10) + d.VCC1SETTILTSPEED(10) +
                                     d.VCC1TILTUP());
     },
     "FF 01 00 08 01 01 0B", 0},
    {"PANRIGHT", "", [](auto& d) { return d.VCC1PANRIGHT(); }, "FF 01 00 02 20 20 43", 0},
    {"PANLEFT", "", [](auto& d) { return d.VCC1PANLEFT(); }, "FF 01 00 04 20 20 45", 0},
    {"TILTUP", "", [](auto& d) { return d.VCC1TILTUP(); }, "FF 01 00 08 20 20 49", 0},
    {"TILTDOWN", "", [](auto& d) { return d.VCC1TILTDOWN(); }, "FF 01 00 10 20 20 51", 0},
    {"STOP", "", [](auto& d) { return d.VCC1STOP(); }, "FF 01 00 00 00 00 01", 0},
    {"ZOOMTELE", "", [](auto& d) { return d.VCC1ZOOMTELE(); }, "FF 01 00 20 20 20 61", 0},
    {"ZOOMWIDE", "", [](auto& d) { return d.VCC1ZOOMWIDE(); }, "FF 01 00 40 20 20 81", 0},
    {"ZOOMSTOP", "", [](auto& d) { return d.VCC1ZOOMSTOP(); }, "FF 01 00 00 00 00 01", 0},
    {"FOCUSNEAR", "", [](auto& d) { return d.VCC1FOCUSNEAR(); },
     "FF 01 01 00 00 00 02 FF 01 00 00 00 00 01", 0},
    {"FOCUSFAR", "", [](auto& d) { return d.VCC1FOCUSFAR(); },
     "FF 01 00 80 00 00 81 FF 01 00 00 00 00 01", 0},
    {"FOCUSAF", "", [](auto& d) { return d.VCC1FOCUSAF(); }, "FF 01 00 2B 00 00 2C", 0},
    {"FOCUSMANUAL", "", [](auto& d) { return d.VCC1FOCUSMANUAL(); }, "FF 01 00 2B 00 01 2D", 0},
    {"HOSEION", "", [](auto& d) { return d.VCC1HOSEION(); }, "FF 01 00 31 00 02 34", 0},
    {"HOSEIOFF", "", [](auto& d) { return d.VCC1HOSEIOFF(); }, "FF 01 00 31 00 01 33", 0},
    {"WHITENORMAL", "", [](auto& d) { return d.VCC1WHITENORMAL(); }, "FF 01 00 33 00 01 35", 0},
    {"WHITELOCK", "", [](auto& d) { return d.VCC1WHITELOCK(); }, "FF 01 00 33 00 02 36", 0},
    {"RESET", "", [](auto& d) { return d.VCC1RESET(); }, "FF 01 00 0F 00 00 10", 0},
    {"HOME", "", [](auto& d) { return d.VCC1HOME(); }, "FF 01 00 4B 46 50 E2 FF 01 00 4D 00 00 4E",
     0},
    {"POWERON", "", [](auto& d) { return d.VCC1POWERON(); }, "FF 01 88 00 00 00 89", 0},
    {"POWEROFF", "", [](auto& d) { return d.VCC1POWEROFF(); }, "FF 01 08 00 00 00 09", 0},
    {"STOP at address 3", ",address=3", [](auto& d) { return d.VCC1STOP(); },
     "FF 03 00 00 00 00 03", 0},
    {"write-only GETSTATUS", ",write-only", [](auto& d) { return d.VCC1GETSTATUS(); }, "",
     STATUS_POSITION_ESTIMATED},
    {"write-only GETPANPOS (none sent yet)", ",write-only",
     [](auto& d) { return d.VCC1GETPANPOS(); }, "", -1},
    {"write-only GETZOOMPOS (none sent yet)", ",write-only",
     [](auto& d) { return d.VCC1GETZOOMPOS(); }, "", -1},
    {"write-only SETPANPOS 1300, GETPANPOS", ",write-only",
     [](auto& d) { return static_cast<int16_t>(d.VCC1SETPANPOS(1300) + d.VCC1GETPANPOS()); },
     "FF 01 00 4B 8C 9F 77", 1300},
    {"write-only SETZOOMPOS 128, GETZOOMPOS", ",write-only",
     [](auto& d) { return static_cast<int16_t>(d.VCC1SETZOOMPOS(128) + d.VCC1GETZOOMPOS()); },
     "FF 01 00 4F FF FF 4E", 128},
    {"write-only SHUT60", ",write-only", [](auto& d) { return d.VCC1SHUT60(); }, "", CALL_LACKING},
};

// A stop after each call marks the end of what it sent: bytes sent ahead
// of the marker have arrived by the time the marker has.
TEST_F(PelcoDriver, EachFunctionSendsItsFrames) {
    for (const Transcript& t : transcripts) {
        PtyPelcoHead head(t.parameters);
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0) << t.what;
        const int address = parsePortSetting(head.setting()).setting->address;
        const std::string marker = hexBytes(pelco_d::frame(address, 0, 0, 0, 0));
        head.takeReceived();
        EXPECT_EQ(t.call(d), t.result) << t.what;
        ASSERT_EQ(d.VCC1STOP(), CALL_TAKEN) << t.what;
        const std::string sent = std::string(t.sent) + (*t.sent ? " " : "") + marker;
        EXPECT_EQ(hexBytes(head.takeReceived((sent.size() + 1) / 3)), sent) << t.what;
        d.VCC1CLOSE();
    }
}

std::string bytesOf(std::string_view hexText) {
    std::string out;
    for (size_t i = 0; i < hexText.size(); i += 3) {
        out += static_cast<char>(std::stoi(std::string(hexText.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// The head's responses in a byte stream: what the reader finds, and how
// many it drops for their checksums.
TEST(PelcoResponses, ValidOnesAreFoundAndSpoiledOnesCounted) {
    struct Row {
        const char* stream;
        const char* found;  // "type:value" of each extended response, in order
        uint64_t bad;
    };
    const Row rows[] = {
        {"FF 01 00 59 46 50 F0", "59:18000", 0},
        {"FF 01 00 01 FF 01 00 5D 12 34 A4", "5D:4660", 0},        // general, then extended
        {"00 13 FF 01 00 5B 00 00 5C", "5B:0", 0},                 // noise before the sync byte
        {"FF 01 00 5B FF 01 00 59 00 00 5A", "59:0", 1},           // a spoiled general response
        {"FF 01 00 59 46 50 F1 FF 01 00 5B 00 00 5C", "5B:0", 1},  // a spoiled extended one
        {"FF 02 00 59 46 50 F1", "", 0},                           // another head's
    };
    for (const Row& r : rows) {
        pelco_d::ResponseReader reader(1);
        reader.feed(bytesOf(r.stream));
        std::string found;
        while (const auto e = reader.next()) {
            found += (found.empty() ? "" : " ") +
                     hexBytes(std::string(1, static_cast<char>(e->type))) + ":" +
                     std::to_string(e->value);
        }
        EXPECT_EQ(found, r.found) << r.stream;
        EXPECT_EQ(reader.badChecksums(), r.bad) << r.stream;
    }
}

// A head at address 0x59, 0x5B or 0x5D: its general response with no alarm
// (FF 59 00 59) is also the first four bytes of its extended pan (tilt,
// zoom) response, so four such bytes are held until three more decide.
TEST(PelcoResponses, AtTheAddressesThatAreResponseTypesFourBytesWaitForThreeMore) {
    struct Row {
        int address;
        std::vector<const char*> parts;  // fed one after another
        const char* found;
    };
    const Row rows[] = {
        {0x59, {"FF 59 00 59", "46 50 48"}, "59:18000"},           // pan, in two reads
        {0x5B, {"FF 5B 00 5B", "00 00 B6"}, "5B:0"},               // tilt
        {0x5D, {"FF 5D 00 5D", "12 34 00"}, "5D:4660"},            // zoom
        {0x59, {"FF 59 00 59", "FF 59 00 5B 00 00 B4"}, "5B:0"},   // general, then tilt
        {0x59, {"FF 59 00 59 FF 59", "00 59 00 10 C2"}, "59:16"},  // general, then pan
    };
    for (const Row& r : rows) {
        pelco_d::ResponseReader reader(r.address);
        std::string found;
        for (const char* part : r.parts) {
            reader.feed(bytesOf(part));
            while (const auto e = reader.next()) {
                found += (found.empty() ? "" : " ") +
                         hexBytes(std::string(1, static_cast<char>(e->type))) + ":" +
                         std::to_string(e->value);
            }
        }
        EXPECT_EQ(found, r.found) << r.parts.front();
        EXPECT_EQ(reader.badChecksums(), 0u) << r.parts.front();
    }
}

TEST_F(PelcoDriver, AMoveIsSeenAndEndsAtItsTarget) {
    usePort1("sim:pelco-d,baud=19200");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1SETPANPOS(1300), 0);
    EXPECT_NE(d.VCC1GETSTATUS() & 0x0200, 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS() == 1300; }));
    EXPECT_TRUE(eventually([&] { return (d.VCC1GETSTATUS() & 0x0200) == 0; }));
    ASSERT_EQ(d.VCC1SETPANPOS(650), 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS() == 650; }));
    ASSERT_EQ(d.VCC1TILTUP(), 0);
    EXPECT_NE(d.VCC1GETSTATUS() & 0x0800, 0);
    ASSERT_EQ(d.VCC1STOP(), 0);
    EXPECT_TRUE(eventually([&] { return (d.VCC1GETSTATUS() & 0x0800) == 0; }));
    ASSERT_EQ(d.VCC1SETTILTPOS(289), 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETTILTPOS() == 289; }));
}

TEST_F(PelcoDriver, AResponseFailingItsChecksumIsDroppedAndCounted) {
    usePort1("sim:pelco-d,bad-checksum,baud=19200");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    const uint64_t before = pelcoBadChecksums();
    EXPECT_EQ(d.VCC1GETPANPOS(), -1) << "no valid response";
    EXPECT_EQ(d.VCC1STOP(), 0) << "a command needs no response";
    EXPECT_EQ(d.VCC1GETZOOMPOS(), -1);
    EXPECT_GE(pelcoBadChecksums(), before + 3) << "two queries and the general response";
}

// The open against each kind of receiver: what goes on the line, how long
// it takes, and how the link then reads. A receiver that never answers
// costs one reply time at most, not one per query, and is then estimated:
// its status is never -1, and a status sends nothing and waits for nothing.
TEST_F(PelcoDriver, AReceiverThatNeverAnswersOpensWriteOnlyInOneReplyTime) {
    struct Row {
        const char* what;
        const char* parameters;
        sim::SimFaults faults;
        const char* openSent;
        int16_t status;
        bool writeOnly;
    };
    const char* queries = "FF 01 00 51 00 00 52 FF 01 00 53 00 00 54 FF 01 00 55 00 00 56";
    const Row rows[] = {
        {"a head that answers", "", {}, queries, 0, false},
        {"a receiver that never sends a byte",
         "",
         {.writeOnly = true},
         "FF 01 00 51 00 00 52",
         STATUS_POSITION_ESTIMATED,
         true},
        {"a receiver that answers no query",
         "",
         {.noQuery = true},
         "FF 01 00 51 00 00 52",
         STATUS_POSITION_ESTIMATED,
         true},
        {"the setting's write-only",
         ",write-only",
         {.writeOnly = true},
         "",
         STATUS_POSITION_ESTIMATED,
         true},
        {"the setting's write-only, a head that answers",
         ",write-only",
         {},
         "",
         STATUS_POSITION_ESTIMATED,
         true},
    };
    const std::string marker = hexBytes(pelco_d::frame(1, 0, 0, 0, 0));
    for (const Row& r : rows) {
        PtyPelcoHead head(r.parameters);
        head.camera().setFaults(r.faults);
        usePort1(head.setting());
        const auto opening = std::chrono::steady_clock::now();
        ASSERT_EQ(d.VCC1OPEN(0), 0) << r.what;
        const auto opened = std::chrono::steady_clock::now();
        EXPECT_LT(opened - opening, 1000ms) << r.what << ": one reply time (500 ms), not three";
        EXPECT_EQ(pelcoWriteOnly(), r.writeOnly) << r.what;
        ASSERT_EQ(d.VCC1STOP(), CALL_TAKEN) << r.what;
        const std::string openSent = std::string(r.openSent) + (*r.openSent ? " " : "") + marker;
        EXPECT_EQ(hexBytes(head.takeReceived((openSent.size() + 1) / 3)), openSent) << r.what;
        if (!r.writeOnly) {
            d.VCC1CLOSE();
            continue;
        }
        const auto asking = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d.VCC1GETSTATUS(), r.status) << r.what;
        EXPECT_LT(std::chrono::steady_clock::now() - asking, 400ms)
            << r.what << ": no status waits for a reply";
        ASSERT_EQ(d.VCC1STOP(), CALL_TAKEN) << r.what;
        EXPECT_EQ(hexBytes(head.takeReceived(7)), marker) << r.what << ": no status asks";
        d.VCC1CLOSE();
        EXPECT_FALSE(pelcoWriteOnly()) << r.what << ": closed";
    }
}

// An unanswered link asks again now and then, without waiting; the first
// answer brings positions from the head back.
TEST_F(PelcoDriver, AnUnansweredLinkReadsAgainOnceTheHeadAnswers) {
    PtyPelcoHead head;
    head.camera().setFaults({.writeOnly = true});
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1GETSTATUS(), STATUS_POSITION_ESTIMATED);
    EXPECT_EQ(d.VCC1GETPANPOS(), -1) << "nothing sent, nothing read";
    head.camera().setFaults({});
    EXPECT_TRUE(eventually([&] { return d.VCC1GETSTATUS() == 0; }));
    EXPECT_FALSE(pelcoWriteOnly());
    EXPECT_EQ(d.VCC1GETPANPOS(), 650) << "read from the head again";
}

// Without replies the moving bits follow the frames sent: an absolute move
// for the time its distance takes at the speed (rate=200: 200 degrees a
// second at 0x3F), a drive until a stop; a stop clears every bit, and an
// axis stopped on its way has no known position. The receiver's model
// moves all the same.
TEST_F(PelcoDriver, WriteOnlyMovesAreEstimatedFromTheFramesSent) {
    constexpr int16_t EST = STATUS_POSITION_ESTIMATED;
    PtyPelcoHead head(",write-only,rate=200");
    head.camera().setFaults({.writeOnly = true});
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1SETPANPOS(1300), CALL_TAKEN);
    ASSERT_EQ(d.VCC1SETZOOMPOS(128), CALL_TAKEN);
    EXPECT_EQ(d.VCC1GETSTATUS(), EST | STATUS_PAN_MOVING | STATUS_ZOOM_MOVING);
    EXPECT_EQ(d.VCC1GETPANPOS(), 1300) << "the target sent";
    EXPECT_EQ(d.VCC1GETZOOMPOS(), 128);
    EXPECT_EQ(d.VCC1GETTILTPOS(), -1) << "no target sent";
    EXPECT_TRUE(eventually([&] { return d.VCC1GETSTATUS() == EST; }))
        << "the estimated travel ends";
    EXPECT_EQ(d.VCC1GETPANPOS(), 1300) << "arrived";
    EXPECT_TRUE(eventually([&] { return head.camera().pose().pan == 1300; }))
        << "the receiver moved";

    ASSERT_EQ(d.VCC1TILTUP(), CALL_TAKEN);
    EXPECT_EQ(d.VCC1GETSTATUS(), EST | STATUS_TILT_MOVING);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(d.VCC1GETSTATUS(), EST | STATUS_TILT_MOVING) << "a drive goes on until a stop";
    EXPECT_EQ(d.VCC1GETPANPOS(), 1300) << "a tilt drive leaves pan where it was";
    ASSERT_EQ(d.VCC1ZOOMWIDE(), CALL_TAKEN);
    EXPECT_EQ(d.VCC1GETSTATUS(), EST | STATUS_ZOOM_MOVING)
        << "a standard frame carries the whole motion: tilt stopped";
    EXPECT_EQ(d.VCC1GETZOOMPOS(), -1) << "driven: unknown";
    ASSERT_EQ(d.VCC1STOP(), CALL_TAKEN);
    EXPECT_EQ(d.VCC1GETSTATUS(), EST);
    EXPECT_EQ(d.VCC1GETTILTPOS(), -1);
    EXPECT_EQ(d.VCC1GETPANPOS(), 1300);
}

// A move (pan frame 00 4B, tilt frame 00 4D, or HOME's two) stopped 150 ms
// later: the receiver stays between start and target, no position frame
// follows the stop, and no target is left for a status to report moving
// to: the second status after the stop reads still. FOCUSNEAR's frames
// stop the receiver as STOP does. Written-only, the stopped axes read -1.
TEST_F(PelcoDriver, AStopMidMoveLeavesNoTargetBehind) {
    struct Row {
        const char* what;
        const char* parameters;
        bool home;
        bool byFocus;
    };
    const Row rows[] = {
        {"move, STOP", "", false, false},
        {"HOME, STOP", "", true, false},
        {"move, FOCUSNEAR", "", false, true},
        {"write-only: move, STOP", ",write-only", false, false},
        {"write-only: HOME, STOP", ",write-only", true, false},
        {"write-only: move, FOCUSNEAR", ",write-only", false, true},
    };
    for (const Row& r : rows) {
        PtyPelcoHead head(r.parameters);
        const bool writeOnly = std::string_view(r.parameters) == ",write-only";
        sim::SimCamera& camera = head.camera();
        camera.setFaults({.writeOnly = writeOnly});
        // The receiver starts at 0, 0 and travels its whole range in 2.5 s.
        camera.answer("SETPANSPEED 1000");
        camera.answer("SETTILTSPEED 1000");
        camera.answer("SETPANPOS 0");
        camera.answer("SETTILTPOS 0");
        ASSERT_TRUE(eventually([&] { return (camera.status() & 0x0A00) == 0; })) << r.what;
        camera.answer("SETPANSPEED 400");
        camera.answer("SETTILTSPEED 400");
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0) << r.what;
        const int16_t panTarget = r.home ? 650 : 1300, tiltTarget = r.home ? 289 : 578;
        if (r.home) {
            ASSERT_EQ(d.VCC1HOME(), CALL_TAKEN) << r.what;
        } else {
            ASSERT_EQ(d.VCC1SETPANPOS(panTarget), CALL_TAKEN) << r.what;
            ASSERT_EQ(d.VCC1SETTILTPOS(tiltTarget), CALL_TAKEN) << r.what;
        }
        head.takeReceived((writeOnly ? 0 : 21) + 14);  // the open's queries and the move
        std::this_thread::sleep_for(150ms);
        ASSERT_EQ(r.byFocus ? d.VCC1FOCUSNEAR() : d.VCC1STOP(), CALL_TAKEN) << r.what;
        d.VCC1GETSTATUS();
        const int16_t still = d.VCC1GETSTATUS();
        EXPECT_EQ(still & (STATUS_PAN_MOVING | STATUS_TILT_MOVING), 0) << r.what << ": " << still;
        EXPECT_EQ(still & STATUS_POSITION_ESTIMATED, writeOnly ? STATUS_POSITION_ESTIMATED : 0)
            << r.what;
        const sim::SimPose pose = camera.pose();
        EXPECT_GT(pose.pan, 0) << r.what;
        EXPECT_LT(pose.pan, panTarget) << r.what;
        EXPECT_GT(pose.tilt, 0) << r.what;
        EXPECT_LT(pose.tilt, tiltTarget) << r.what;
        EXPECT_EQ(d.VCC1GETPANPOS(), writeOnly ? -1 : pose.pan) << r.what;
        EXPECT_EQ(d.VCC1GETTILTPOS(), writeOnly ? -1 : pose.tilt) << r.what;
        ASSERT_EQ(d.VCC1STOP(), CALL_TAKEN) << r.what;
        // Everything from the stop on: the stop, the questions (two statuses
        // and two positions, when reading) and the last stop.
        const size_t frames = (r.byFocus ? 2 : 1) + (writeOnly ? 0 : 8) + 1;
        const std::string sent = head.takeReceived(frames * 7);
        ASSERT_EQ(sent.size(), frames * 7) << r.what << ": " << hexBytes(sent);
        for (size_t i = 0; i < sent.size(); i += 7) {
            const auto cmd2 = static_cast<uint8_t>(sent[i + 3]);
            EXPECT_TRUE(cmd2 != pelco_d::SET_PAN_POSITION && cmd2 != pelco_d::SET_TILT_POSITION)
                << r.what << ": " << hexBytes(sent);
        }
        d.VCC1CLOSE();
    }
}

// The program's receiver, answering and as most receivers are; and the
// built-in simulated one with the same words.
TEST_F(PelcoDriver, TheSimProgramSpeaksPelcoD) {
    struct Row {
        const char* option;  // empty: none
        const char* builtIn;
        int16_t status;
    };
    const Row rows[] = {
        {"", "sim:pelco-d,baud=19200", 0},
        {"--write-only", "sim:pelco-d,write-only,baud=19200", STATUS_POSITION_ESTIMATED},
        {"--no-query", "sim:pelco-d,no-query,baud=19200", STATUS_POSITION_ESTIMATED},
    };
    for (const Row& r : rows) {
        std::vector<std::string> options{"--protocol", "pelco-d", "--address",
                                         "12",         "--baud",  "9600"};
        if (*r.option) options.emplace_back(r.option);
        SimProgram sim(options);
        ASSERT_EQ(sim.printed().rfind("pelco-d:/dev/", 0), 0u) << sim.printed();
        for (const std::string& setting : {sim.path(), std::string(r.builtIn)}) {
            usePort1(setting);
            ASSERT_EQ(d.VCC1OPEN(0), 0) << setting;
            EXPECT_EQ(d.VCC1GETSTATUS() & ~0x0A80, r.status) << setting;
            ASSERT_EQ(d.VCC1SETZOOMPOS(100), 0) << setting;
            EXPECT_TRUE(eventually([&] { return d.VCC1GETZOOMPOS() == 100; })) << setting;
            d.VCC1CLOSE();
        }
        EXPECT_EQ(sim.stop(), 0) << r.option;
    }
}

}  // namespace
}  // namespace vz::devices
