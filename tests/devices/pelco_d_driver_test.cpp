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
#include "pty_camera.h"
#include "sim/pelco_d_sim.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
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
// 0x1F of 0x3F), the head at home (device 650, 289, 0). Functions Pelco-D
// lacks send nothing and answer -1.
using Transcript = testing::DriverTranscript;

const Transcript transcripts[] = {
    {"INIT2", "", [](auto& d) { return d.VCC1INIT2(); }, "", -1},
    {"SHUTPRO", "", [](auto& d) { return d.VCC1SHUTPRO(); }, "", -1},
    {"SHUT60", "", [](auto& d) { return d.VCC1SHUT60(); }, "", -1},
    {"SHUT100", "", [](auto& d) { return d.VCC1SHUT100(); }, "", -1},
    {"GETPANPOS", "", [](auto& d) { return d.VCC1GETPANPOS(); }, "FF 01 00 51 00 00 52", 650},
    {"GETTILTPOS", "", [](auto& d) { return d.VCC1GETTILTPOS(); }, "FF 01 00 53 00 00 54", 289},
    {"GETZOOMPOS", "", [](auto& d) { return d.VCC1GETZOOMPOS(); }, "FF 01 00 55 00 00 56", 0},
    {"GETSTATUS", "", [](auto& d) { return d.VCC1GETSTATUS(); },
     "FF 01 00 51 00 00 52 FF 01 00 53 00 00 54 FF 01 00 55 00 00 56", 0},
    {"SETPANPOS 1300", "", [](auto& d) { return d.VCC1SETPANPOS(1300); }, "FF 01 00 4B 8C 9F 77",
     0},
    {"SETTILTPOS 0", "", [](auto& d) { return d.VCC1SETTILTPOS(0); }, "FF 01 00 4D 69 78 2F", 0},
    {"SETZOOMPOS 128", "", [](auto& d) { return d.VCC1SETZOOMPOS(128); }, "FF 01 00 4F FF FF 4E",
     0},
    {"SETPANSPEED 1000 (turbo), PANRIGHT", "",
     [](auto& d) { return static_cast<int16_t>(d.VCC1SETPANSPEED(1000) + d.VCC1PANRIGHT()); },
     "FF 01 00 02 FF 1F 21", 0},
    {"PANRIGHT", "", [](auto& d) { return d.VCC1PANRIGHT(); }, "FF 01 00 02 1F 1F 41", 0},
    {"PANLEFT", "", [](auto& d) { return d.VCC1PANLEFT(); }, "FF 01 00 04 1F 1F 43", 0},
    {"TILTUP", "", [](auto& d) { return d.VCC1TILTUP(); }, "FF 01 00 08 1F 1F 47", 0},
    {"TILTDOWN", "", [](auto& d) { return d.VCC1TILTDOWN(); }, "FF 01 00 10 1F 1F 4F", 0},
    {"STOP", "", [](auto& d) { return d.VCC1STOP(); }, "FF 01 00 00 00 00 01", 0},
    {"ZOOMTELE", "", [](auto& d) { return d.VCC1ZOOMTELE(); }, "FF 01 00 20 1F 1F 5F", 0},
    {"ZOOMWIDE", "", [](auto& d) { return d.VCC1ZOOMWIDE(); }, "FF 01 00 40 1F 1F 7F", 0},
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
};

TEST_F(PelcoDriver, EachFunctionSendsItsFrames) {
    for (const Transcript& t : transcripts) {
        PtyPelcoHead head(t.parameters);
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0) << t.what;
        head.takeReceived();
        EXPECT_EQ(t.call(d), t.result) << t.what;
        const size_t count = (std::string_view(t.sent).size() + 1) / 3;
        EXPECT_EQ(hexBytes(head.takeReceived(count)), t.sent) << t.what;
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

TEST_F(PelcoDriver, TheSimProgramSpeaksPelcoD) {
    SimProgram sim({"--protocol", "pelco-d", "--address", "12", "--baud", "9600"});
    ASSERT_EQ(sim.path().rfind("pelco-d:/dev/", 0), 0u) << sim.path();
    usePort1(sim.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1SETZOOMPOS(100), 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETZOOMPOS() == 100; }));
    d.VCC1CLOSE();
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace vz::devices
