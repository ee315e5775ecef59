// The VISCA dialect of the camera driver against the simulated VISCA head:
// on a real pseudo-terminal whose every received byte is recorded, in the
// vzcam-sim program (on a terminal and on loopback TCP), and in-process.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/host_lookup.h"
#include "devices/port_setting.h"
#include "devices/vcc1_driver.h"
#include "devices/visca_ip_framing.h"
#include "devices/visca_packets.h"
#include "include/vzcam.h"
#include "sim/visca_sim_head.h"
#include "tests/devices/dialect_driver_test.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using testing::hexBytes;
using testing::SimProgram;

// A simulated VISCA head on a pseudo-terminal that records what it is sent;
// a scripted reply may stand in for the head's answer to the next command.
class PtyViscaHead {
  public:
    // The callback uses mutex_ and scripted_ through this, so both must exist before head_ is
    // built; their place ahead of it among the members sees to that.
    explicit PtyViscaHead(const std::string& parameters = "")
        : head_("visca", parameters, 10,
                [this](const PortSetting& setting, sim::SimCamera& camera) {
                    return responder(setting, camera);
                }) {}

    const std::string& setting() const { return head_.setting(); }
    sim::SimCamera& camera() { return head_.camera(); }
    std::string takeReceived() { return head_.takeReceived(); }
    // Each call scripts the reply to one more of the next commands (or
    // inquiries); an empty reply is none at all.
    void scriptNextCommandReply(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripted_.push_back(bytes);
    }
    void scriptNextInquiryReply(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        scriptedInquiries_.push_back(bytes);
    }
    // Every later packet with this body is answered with the reply.
    void answerAlways(const std::string& body, const std::string& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        always_.emplace_back(body, reply);
    }
    // Bytes written in front of every later reply (line noise).
    void putBeforeEveryReply(const std::string& junk) {
        std::lock_guard<std::mutex> lock(mutex_);
        junk_ = junk;
    }
    void vanish() { head_.vanish(); }

  private:
    testing::RecordingPtyHead::Responder responder(const PortSetting& setting,
                                                   sim::SimCamera& camera) {
        auto head = std::make_shared<sim::ViscaSimHead>(camera, setting);
        auto reader = std::make_shared<visca::PacketReader>();
        return [this, head, reader](std::string_view chunk, std::string& out) {
            head->completeDue(sim::SimCamera::Clock::now(), out);
            reader->feed(chunk);
            while (std::optional<std::string> p = reader->next()) {
                const bool ofHead = (*p)[0] != static_cast<char>(visca::BROADCAST) && p->size() > 2;
                const bool command = ofHead && (*p)[1] == 0x01;
                const bool inquiry = ofHead && (*p)[1] == 0x09;
                const std::string body = p->substr(1, p->size() - 2);
                std::lock_guard<std::mutex> lock(mutex_);
                std::string reply;
                const auto always = std::find_if(always_.begin(), always_.end(),
                                                 [&](const auto& a) { return a.first == body; });
                if (always != always_.end()) {
                    reply = always->second;
                } else if (command && !scripted_.empty()) {
                    reply = scripted_.front();
                    scripted_.pop_front();
                } else if (inquiry && !scriptedInquiries_.empty()) {
                    reply = scriptedInquiries_.front();
                    scriptedInquiries_.pop_front();
                } else {
                    head->answer(*p, sim::SimCamera::Clock::now(), reply);
                }
                if (!reply.empty()) out += junk_ + reply;
            }
        };
    }

    std::mutex mutex_;
    std::deque<std::string> scripted_;
    std::deque<std::string> scriptedInquiries_;
    std::vector<std::pair<std::string, std::string>> always_;
    std::string junk_;
    testing::RecordingPtyHead head_;  // last: its thread stops first
};

class ViscaDriver : public testing::DialectDriverTest {};

// Each driver function's bytes on the wire, from the VISCA command list,
// for a head at address 1 (3 where the row's setting says so) with the
// default ranges, at home (device 650, 289, 0) and the default speeds (500:
// pan 0x0C of 0x18, tilt 0x0A of 0x14).
using Transcript = testing::DriverTranscript;

const Transcript transcripts[] = {
    {"INIT2", "", [](auto& d) { return d.VCC1INIT2(); }, "81 01 00 01 FF", 0},
    {"GETSTATUS", "", [](auto& d) { return d.VCC1GETSTATUS(); }, "81 09 06 12 FF 81 09 04 47 FF",
     0},
    {"GETPANPOS", "", [](auto& d) { return d.VCC1GETPANPOS(); }, "81 09 06 12 FF", 650},
    {"GETTILTPOS", "", [](auto& d) { return d.VCC1GETTILTPOS(); }, "81 09 06 12 FF", 289},
    {"GETZOOMPOS", "", [](auto& d) { return d.VCC1GETZOOMPOS(); }, "81 09 04 47 FF", 0},
    {"SETPANPOS 1300", "", [](auto& d) { return d.VCC1SETPANPOS(1300); },
     "81 01 06 02 0C 0A 00 09 09 00 00 01 0B 00 FF", 0},
    {"SETTILTPOS 0", "", [](auto& d) { return d.VCC1SETTILTPOS(0); },
     "81 01 06 02 0C 0A 00 00 00 00 0F 0E 05 00 FF", 0},
    {"SETZOOMPOS 128", "", [](auto& d) { return d.VCC1SETZOOMPOS(128); },
     "81 01 04 47 04 00 00 00 FF", 0},
    {"SETPANSPEED 1000, PANRIGHT", "",
     [](auto& d) { return static_cast<int16_t>(d.VCC1SETPANSPEED(1000) + d.VCC1PANRIGHT()); },
     "81 01 06 01 18 0A 02 03 FF", 0},
    {"SETTILTSPEED 10, TILTUP", "",
     [](auto& d) { return static_cast<int16_t>(d.VCC1SETTILTSPEED(10) + d.VCC1TILTUP()); },
     "81 01 06 01 0C 01 03 01 FF", 0},
    {"SHUTPRO", "", [](auto& d) { return d.VCC1SHUTPRO(); }, "81 01 04 39 00 FF", 0},
    {"SHUT60", "", [](auto& d) { return d.VCC1SHUT60(); },
     "81 01 04 39 0A FF 81 01 04 4A 00 00 00 07 FF", 0},
    {"SHUT100", "", [](auto& d) { return d.VCC1SHUT100(); },
     "81 01 04 39 0A FF 81 01 04 4A 00 00 00 09 FF", 0},
    {"FOCUSAF", "", [](auto& d) { return d.VCC1FOCUSAF(); }, "81 01 04 38 02 FF", 0},
    {"FOCUSMANUAL", "", [](auto& d) { return d.VCC1FOCUSMANUAL(); }, "81 01 04 38 03 FF", 0},
    {"FOCUSNEAR", "", [](auto& d) { return d.VCC1FOCUSNEAR(); },
     "81 01 04 08 03 FF 81 01 04 08 00 FF", 0},
    {"FOCUSFAR", "", [](auto& d) { return d.VCC1FOCUSFAR(); },
     "81 01 04 08 02 FF 81 01 04 08 00 FF", 0},
    {"HOSEION", "", [](auto& d) { return d.VCC1HOSEION(); }, "81 01 04 33 02 FF", 0},
    {"HOSEIOFF", "", [](auto& d) { return d.VCC1HOSEIOFF(); }, "81 01 04 33 03 FF", 0},
    {"WHITENORMAL", "", [](auto& d) { return d.VCC1WHITENORMAL(); }, "81 01 04 35 00 FF", 0},
    {"WHITELOCK", "", [](auto& d) { return d.VCC1WHITELOCK(); }, "81 01 04 35 03 FF", 0},
    {"RESET", "", [](auto& d) { return d.VCC1RESET(); }, "81 01 06 05 FF", 0},
    {"HOME", "", [](auto& d) { return d.VCC1HOME(); }, "81 01 06 04 FF", 0},
    {"PANRIGHT", "", [](auto& d) { return d.VCC1PANRIGHT(); }, "81 01 06 01 0C 0A 02 03 FF", 0},
    {"PANLEFT", "", [](auto& d) { return d.VCC1PANLEFT(); }, "81 01 06 01 0C 0A 01 03 FF", 0},
    {"TILTUP", "", [](auto& d) { return d.VCC1TILTUP(); }, "81 01 06 01 0C 0A 03 01 FF", 0},
    {"TILTDOWN", "", [](auto& d) { return d.VCC1TILTDOWN(); }, "81 01 06 01 0C 0A 03 02 FF", 0},
    {"STOP", "", [](auto& d) { return d.VCC1STOP(); }, "81 01 06 01 0C 0A 03 03 FF", 0},
    // Each control code drives one axis; a drive packet names both, so the
    // other axis goes on as it was driven: a pan and then a tilt is a
    // diagonal, and a stop ends both.
    {"PANRIGHT, TILTUP", "",
     [](auto& d) { return static_cast<int16_t>(d.VCC1PANRIGHT() + d.VCC1TILTUP()); },
     "81 01 06 01 0C 0A 02 03 FF 81 01 06 01 0C 0A 02 01 FF", 0},
    {"TILTDOWN, PANLEFT, STOP, TILTUP", "",
     [](auto& d) {
         return static_cast<int16_t>(d.VCC1TILTDOWN() + d.VCC1PANLEFT() + d.VCC1STOP() +
                                     d.VCC1TILTUP());
     },
     "81 01 06 01 0C 0A 03 02 FF 81 01 06 01 0C 0A 01 02 FF 81 01 06 01 0C 0A 03 03 FF "
     "81 01 06 01 0C 0A 03 01 FF",
     0},
    {"PANRIGHT, SETPANPOS 650, TILTUP", "",
     [](auto& d) {
         return static_cast<int16_t>(d.VCC1PANRIGHT() + d.VCC1SETPANPOS(650) + d.VCC1TILTUP());
     },
     "81 01 06 01 0C 0A 02 03 FF 81 09 06 12 FF 81 01 06 02 0C 0A 00 00 00 00 00 01 0B 00 FF "
     "81 01 06 01 0C 0A 03 01 FF",
     0},
    {"ZOOMWIDE", "", [](auto& d) { return d.VCC1ZOOMWIDE(); }, "81 01 04 07 03 FF", 0},
    {"ZOOMTELE", "", [](auto& d) { return d.VCC1ZOOMTELE(); }, "81 01 04 07 02 FF", 0},
    {"ZOOMSTOP", "", [](auto& d) { return d.VCC1ZOOMSTOP(); }, "81 01 04 07 00 FF", 0},
    {"POWERON", "", [](auto& d) { return d.VCC1POWERON(); }, "81 01 04 00 02 FF", 0},
    {"POWEROFF", "", [](auto& d) { return d.VCC1POWEROFF(); }, "81 01 04 00 03 FF", 0},
    {"HOME at address 3", ",address=3", [](auto& d) { return d.VCC1HOME(); }, "83 01 06 04 FF", 0},
    {"SETPANPOS 0, own pan range", ",pan=-880..880", [](auto& d) { return d.VCC1SETPANPOS(0); },
     "81 01 06 02 0C 0A 0F 0C 09 00 00 01 0B 00 FF", 0},
};

TEST_F(ViscaDriver, EachFunctionSendsItsPackets) {
    for (const Transcript& t : transcripts) {
        // A new head for every row starts at home, which the absolute moves rely on. The new link
        // also starts from the default speeds: after the row that sets pan speed 1000, the next
        // one sends 0C again.
        PtyViscaHead head(t.parameters);
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0) << t.what;
        // Drops the packets sent by the open, so that the row's bytes are compared alone.
        head.takeReceived();
        EXPECT_EQ(t.call(d), t.result) << t.what;
        // Speed calls send nothing themselves; the speed travels in the next drive packet. Pan
        // 1000 goes as 18, the full 24 steps. Tilt 10 of 1000 would be 0.2 of a step out of 20 and
        // goes as 01, not 00.
        EXPECT_EQ(hexBytes(head.takeReceived()), t.sent) << t.what;
        d.VCC1CLOSE();
    }
}

TEST_F(ViscaDriver, OpenNumbersTheBusClearsItAndAsksPowerAndPose) {
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // Five packets, each ending in FF. The first two are broadcasts, starting with 88, because the
    // head has to be given its address before it can be spoken to as 81.
    EXPECT_EQ(hexBytes(head.takeReceived()),
              "88 30 01 FF 88 01 00 01 FF 81 09 04 00 FF 81 09 06 12 FF 81 09 04 47 FF");
    EXPECT_EQ(d.VCC1GETSTATUS(), 0) << "a head at rest reports nothing moving";
}

// The head's error replies, each as the answer to a command.
struct ErrorCase {
    // Written as hex text and turned into bytes by bytesOf().
    const char* reply;
    // What the driver function must return; -1 is not used here, as it stands for a link that gave
    // no answer.
    int16_t result;
};

// The reverse of hexBytes(): two hex digits to a byte with exactly one separator between bytes.
// Other spacing would shift the digits, and text that is not hex makes std::stoi throw.
std::string bytesOf(std::string_view hexText) {
    std::string out;
    // Steps over two digits and a blank at a time. For "90 60 02 FF", 11 characters, i takes 0, 3,
    // 6 and 9 and stops at 12; an empty text gives no bytes.
    for (size_t i = 0; i + 1 < hexText.size() + 1; i += 3) {
        out += static_cast<char>(std::stoi(std::string(hexText.substr(i, 2)), nullptr, 16));
    }
    return out;
}

TEST_F(ViscaDriver, ErrorRepliesMapToResults) {
    const ErrorCase cases[] = {
        {"90 60 02 FF", -2},  // syntax
        {"90 60 03 FF", -3},  // buffer full, twice: the retry is refused too
        {"90 61 04 FF", -4},  // cancelled
        {"90 60 05 FF", -5},  // no socket
        {"90 61 41 FF", -6},  // not executable
    };
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    for (const ErrorCase& c : cases) {
        head.scriptNextCommandReply(bytesOf(c.reply));
        // On "buffer full" the driver waits for a socket to free up and
        // sends once more: refused again here.
        if (c.result == -3) head.scriptNextCommandReply(bytesOf(c.reply));
        // The cases share one link, so a wrong number of sends shows up: without the retry the
        // second "buffer full" would still be queued and would answer the command of the next
        // case.
        EXPECT_EQ(d.VCC1HOME(), c.result) << c.reply;
    }
    // The scripts are used up, so the simulated head answers again, and the errors before it have
    // not broken the link.
    EXPECT_EQ(d.VCC1HOME(), 0) << "the head's own answers again";
}

TEST_F(ViscaDriver, BufferFullOnceIsRetried) {
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    head.takeReceived();
    head.scriptNextCommandReply(bytesOf("90 60 03 FF"));
    EXPECT_EQ(d.VCC1HOSEION(), 0);
    // The same packet twice: the refused one and its repeat.
    EXPECT_EQ(hexBytes(head.takeReceived()), "81 01 04 33 02 FF 81 01 04 33 02 FF");
    // The first packet was answered by the script and never reached the camera, so the setting can
    // only come from the second.
    EXPECT_TRUE(head.camera().settings().lightCompensation);
}

TEST_F(ViscaDriver, AMoveIsSeenAtOnceAndEndsWithItsCompletion) {
    usePort1("sim:visca,baud=38400");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1SETPANPOS(1300), 0);
    // Asked straight after the move was accepted; a client that polls the status for the end of a
    // move must not see it at rest before it has begun.
    EXPECT_NE(d.VCC1GETSTATUS() & 0x0200, 0) << "pan moving from the first status on";
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS() == 1300; }));
    // Waited for apart from the position, since the move bit is cleared by the head's completion
    // message and not by reaching 1300.
    EXPECT_TRUE(eventually([&] { return (d.VCC1GETSTATUS() & 0x0200) == 0; }))
        << "the completion ends the move";
    // A drive shows in the next status and stops when told.
    ASSERT_EQ(d.VCC1TILTDOWN(), 0);
    EXPECT_NE(d.VCC1GETSTATUS() & 0x0800, 0);
    ASSERT_EQ(d.VCC1STOP(), 0);
    EXPECT_TRUE(eventually([&] { return (d.VCC1GETSTATUS() & 0x0800) == 0; }));
    const int16_t stoppedAt = d.VCC1GETTILTPOS();
    std::this_thread::sleep_for(100ms);
    // Two equal reads 100 ms apart show that the tilt itself stopped and not just its status bit.
    EXPECT_EQ(d.VCC1GETTILTPOS(), stoppedAt);
    // Direct zoom, both ends exact.
    ASSERT_EQ(d.VCC1SETZOOMPOS(128), 0);
    // Device zoom 128 travels as 0x4000, so reading back exactly 128, and then 0, shows that the
    // conversion loses nothing at either end.
    EXPECT_TRUE(eventually([&] { return d.VCC1GETZOOMPOS() == 128; }));
    ASSERT_EQ(d.VCC1SETZOOMPOS(0), 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETZOOMPOS() == 0; }));
}

struct FaultCase {
    const char* setting;
    // The answer expected from VCC1OPEN: 0, or 5 for a head that stays silent.
    int16_t open;
    // Runs on the open link and gets the fixture for its driver table and its eventually(). It is
    // empty where the open is meant to fail.
    std::function<void(ViscaDriver&)> check;
};

TEST_F(ViscaDriver, SimulatedFaults) {
    const FaultCase cases[] = {
        {"sim:visca,silent", 5, nullptr},
        {"sim:visca,fault", 0,
         [](ViscaDriver& t) {
             EXPECT_EQ(t.d.VCC1GETSTATUS(), 0x1000) << "a failed power circuit: unusable";
         }},
        {"sim:visca,buffer-full", 0,
         [](ViscaDriver& t) {
             EXPECT_EQ(t.d.VCC1HOME(), -3);
             EXPECT_EQ(t.d.VCC1GETPANPOS(), 650) << "inquiries still answered";
         }},
        {"sim:visca,no-zoom-inquiry", 0,
         [](ViscaDriver& t) {
             EXPECT_EQ(t.d.VCC1GETSTATUS(), STATUS_ZOOM_UNKNOWN);
             EXPECT_EQ(t.d.VCC1GETZOOMPOS(), -1);
             EXPECT_EQ(t.d.VCC1GETPANPOS(), 650);
         }},
        {"sim:visca-ip,no-inquiry", 0,
         [](ViscaDriver& t) {
             EXPECT_EQ(t.d.VCC1GETSTATUS(), STATUS_ZOOM_UNKNOWN);
             EXPECT_EQ(t.d.VCC1GETPANPOS(), -1);
             EXPECT_EQ(t.d.VCC1PANRIGHT(), 0);
             EXPECT_NE(t.d.VCC1GETSTATUS() & STATUS_PAN_MOVING, 0) << "driving until stopped";
             EXPECT_EQ(t.d.VCC1STOP(), 0);
             // At rest once the stop's completion, which may trail its
             // acknowledgement, has come.
             EXPECT_TRUE(eventually([&] { return t.d.VCC1GETSTATUS() == STATUS_ZOOM_UNKNOWN; }))
                 << t.d.VCC1GETSTATUS();
         }},
        {"sim:visca,no-completion", 0,
         [](ViscaDriver& t) {
             ASSERT_EQ(t.d.VCC1SETPANPOS(700), 0);
             EXPECT_TRUE(eventually([&] { return t.d.VCC1GETPANPOS() == 700; }));
             std::this_thread::sleep_for(50ms);
             EXPECT_NE(t.d.VCC1GETSTATUS() & 0x0200, 0) << "without its completion, still moving";
         }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.setting);
        usePort1(c.setting);
        ASSERT_EQ(d.VCC1OPEN(0), c.open);
        if (c.check) c.check(*this);
        d.VCC1CLOSE();
        // Home again for the next case (the process's camera keeps its pose).
        usePort1("sim:visca,baud=38400");
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        d.VCC1SETPANPOS(650);
        eventually([&] { return d.VCC1GETPANPOS() == 650; });
        d.VCC1CLOSE();
    }
}

TEST_F(ViscaDriver, AHeadThatDisappearsBreaksTheLink) {
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    head.vanish();
    // The driver notices the loss in the course of a call, so the status is asked again and again
    // until linkBroken() turns 1.
    EXPECT_TRUE(eventually([&] {
        d.VCC1GETSTATUS();
        return d.linkBroken() == 1;
    }));
    EXPECT_EQ(d.VCC1GETPANPOS(), -1);
    EXPECT_EQ(d.VCC1OPEN(0), 7) << "a broken link stays open until closed";
    d.VCC1CLOSE();
    // The close clears the broken mark along with the link, so it does not carry over to the next
    // open.
    EXPECT_EQ(d.linkBroken(), 0);
}

TEST_F(ViscaDriver, TheSimProgramSpeaksViscaOnATerminalTcpAndUdp) {
    for (const char* protocol : {"visca", "visca-tcp", "visca-ip"}) {
        SCOPED_TRACE(protocol);
        SimProgram sim({"--protocol", protocol, "--baud", "38400"});
        ASSERT_FALSE(sim.path().empty());
        // rfind with position 0 is a prefix test. The program prints its path with the dialect in
        // front, so the text serves as the port setting as it stands.
        EXPECT_EQ(sim.path().rfind(std::string(protocol) + ":", 0), 0u) << sim.path();
        usePort1(sim.path());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        ASSERT_EQ(d.VCC1PANLEFT(), 0);
        // Panning left lowers the position, so from home at 650 the camera has to go more than 50
        // units before the stop is sent.
        EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS() < 600; }));
        EXPECT_EQ(d.VCC1STOP(), 0);
        d.VCC1CLOSE();
        EXPECT_EQ(sim.stop(), 0);
    }
}

// The VISCA over IP header around the messages the driver sends.
TEST(ViscaIpFraming, HeaderCarriesTypeLengthAndSequence) {
    struct Row {
        uint16_t type;
        uint32_t sequence;
        const char* payload;
        const char* datagram;
    };
    // The header is eight bytes with the high byte first: type, payload length, sequence. In 01 10
    // 00 05 00 00 00 01 they are 0x0110, five bytes and number 1. The row with 0x01020304 has four
    // different bytes, so a wrong byte order could not go unseen.
    const Row rows[] = {
        {visca_ip::CONTROL_COMMAND, 0, "01", "02 00 00 01 00 00 00 00 01"},
        {visca_ip::VISCA_INQUIRY, 1, "81 09 04 00 FF", "01 10 00 05 00 00 00 01 81 09 04 00 FF"},
        {visca_ip::VISCA_COMMAND, 0x01020304, "81 01 06 04 FF",
         "01 00 00 05 01 02 03 04 81 01 06 04 FF"},
        {visca_ip::VISCA_REPLY, 7, "90 41 FF", "01 11 00 03 00 00 00 07 90 41 FF"},
        {visca_ip::CONTROL_REPLY, 2, "0F 01", "02 01 00 02 00 00 00 02 0F 01"},
    };
    for (const Row& r : rows) {
        const std::string datagram = visca_ip::wrap(r.type, r.sequence, bytesOf(r.payload));
        EXPECT_EQ(hexBytes(datagram), r.datagram);
        // Unwrapping must give back all three parts, so the two directions are checked against
        // each other as well as against the written bytes.
        const std::optional<visca_ip::Message> back = visca_ip::unwrap(datagram);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type, r.type);
        EXPECT_EQ(back->sequence, r.sequence);
        EXPECT_EQ(hexBytes(back->payload), r.payload);
    }
    // The length field says 4 but three payload bytes follow.
    EXPECT_FALSE(visca_ip::unwrap(bytesOf("01 11 00 04 00 00 00 07 90 41 FF"))) << "length wrong";
    // Seven bytes, one less than the header alone takes.
    EXPECT_FALSE(visca_ip::unwrap(bytesOf("01 11 00 00 00 00 00"))) << "short header";
}

// VISCA over IP, in-process over a datagram socket pair and from vzcam-sim
// on loopback UDP: each message is answered though the first replies to
// every other one are lost, because the driver sends it again.
TEST_F(ViscaDriver, OverIpALostReplyIsSentForAgain) {
    usePort1("sim:visca-ip,lost-reply");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // As the loss strikes every other message, several calls in a row meet both kinds. A reply
    // that was not asked for again would show as -1 instead of the zoom position 0.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.VCC1GETZOOMPOS(), 0) << i;
    }
    ASSERT_EQ(d.VCC1SETPANPOS(900), 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS() == 900; }));
    // The completion comes unasked, after the command has been answered, so it is checked apart
    // from the position.
    EXPECT_TRUE(eventually([&] { return (d.VCC1GETSTATUS() & 0x0200) == 0; }))
        << "the completion still arrives";
    d.VCC1CLOSE();

    SimProgram sim({"--protocol", "visca-ip", "--lost-reply"});
    // Only the prefix is compared, because the port number after it is not known in advance.
    ASSERT_EQ(sim.path().rfind("visca-ip:127.0.0.1:", 0), 0u) << sim.path();
    usePort1(sim.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1SETPANPOS(200), 0);
    EXPECT_TRUE(eventually([&] { return d.VCC1GETPANPOS() == 200; }));
    d.VCC1CLOSE();
    // The program is stopped while COM1 still holds its address, which sets up the failing open
    // below.
    EXPECT_EQ(sim.stop(), 0);
    // Nobody on the port any more: the open finds no head.
    EXPECT_NE(d.VCC1OPEN(0), 0);
}

TEST_F(ViscaDriver, AMalformedSettingFailsTheOpenWithItsReason) {
    usePort1("visca:/dev/ttyUSB0,address=9");
    ::testing::internal::CaptureStderr();
    // The device path need not exist for this: the text on stderr shows that the setting was
    // turned down for its address.
    EXPECT_EQ(d.VCC1OPEN(0), 2);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("COM1"), std::string::npos) << said;
    EXPECT_NE(said.find("address \"9\" is not 1..7"), std::string::npos) << said;
    EXPECT_EQ(d.VCC1GETSTATUS(), 0) << "no link";
    // A well-formed setting this time, so the same result 2 comes from the connection and not from
    // reading the text.
    usePort1("visca-tcp:127.0.0.1:1");
    EXPECT_EQ(d.VCC1OPEN(0), 2) << "nothing listens there";
}

// A name that does not resolve fails the open of either IP dialect, with
// the name in the call's detail; the look-up is bounded (LOOKUP_TIMEOUT),
// so the open returns within it even where the resolver would retry.
TEST_F(ViscaDriver, AHostNameThatDoesNotResolveFailsTheOpenWithinTheLookUpBound) {
    // The top-level name "invalid" is reserved and never resolves, so the test needs no particular
    // network. The second setting names no port and still gets as far as the look-up.
    for (const char* setting : {"visca-tcp:nosuch.invalid:5678", "visca-ip:nosuch.invalid"}) {
        usePort1(setting);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(d.VCC1OPEN(0), 2) << setting;
        // The 2 s on top of the bound allow for a slow machine; the steady clock keeps a change of
        // the system time out of the measurement.
        EXPECT_LE(std::chrono::steady_clock::now() - start, LOOKUP_TIMEOUT + 2s) << setting;
        const std::string detail = VzLastErrorDetail();
        EXPECT_NE(detail.find("nosuch.invalid"), std::string::npos) << setting << ": " << detail;
        EXPECT_EQ(d.VCC1GETSTATUS(), 0) << "no link";
    }
}

// The packets in a stretch of bytes the head received, each ending in FF.
std::vector<std::string> packetsOf(const std::string& bytes) {
    std::vector<std::string> out;
    visca::PacketReader reader;
    reader.feed(bytes);
    while (std::optional<std::string> p = reader.next()) out.push_back(*p);
    return out;
}

// The pan and tilt (head units) of the last absolute pan-tilt command among
// the packets; nothing when there is none.
std::optional<std::pair<int32_t, int32_t>> lastAbsoluteTarget(const std::string& bytes) {
    std::optional<std::pair<int32_t, int32_t>> found;
    for (const std::string& p : packetsOf(bytes)) {
        if (p.size() == 15 && p.substr(1, 3) == bytesOf("01 06 02"))
            found = std::pair{visca::fromNibbles(p.substr(6, 4), true),
                              visca::fromNibbles(p.substr(10, 4), true)};
    }
    return found;
}

sim::SimFaults faultsOf(const char* words) {
    sim::SimFaults f;
    EXPECT_TRUE(sim::parseSimFaults(words, &f)) << words;
    return f;
}

// Heads that report less than the simulated one by default, each on a real
// terminal. What a head refuses to report reads as unknown (-1,
// STATUS_ZOOM_UNKNOWN) and is not asked on every status; the moving bits
// then follow the commands outstanding and the drives not stopped.
struct LesserHead {
    const char* what;
    const char* faults;
    // An inquiry body the head always answers "not executable".
    const char* notExecutable;
    const char* openSent;    // the open's packets
    const char* statusSent;  // a status's packets at rest
    int16_t atRest;          // the status word at rest
    bool reportsPanTilt;
};
constexpr const char* normalOpen =
    "88 30 01 FF 88 01 00 01 FF 81 09 04 00 FF 81 09 06 12 FF 81 09 04 47 FF";
const LesserHead lesserHeads[] = {
    {"no zoom inquiry (syntax error)", "no-zoom-inquiry", "",
     "88 30 01 FF 88 01 00 01 FF 81 09 04 00 FF 81 09 06 12 FF 81 09 04 47 FF 81 09 04 00 FF",
     "81 09 06 12 FF", STATUS_ZOOM_UNKNOWN, true},
    {"a pan/tilt head without a lens (zoom not executable)", "", "09 04 47",
     "88 30 01 FF 88 01 00 01 FF 81 09 04 00 FF 81 09 06 12 FF 81 09 04 47 FF 81 09 04 00 FF",
     "81 09 06 12 FF", STATUS_ZOOM_UNKNOWN, true},
    {"no inquiry at all", "no-inquiry", "",
     "88 30 01 FF 88 01 00 01 FF 81 09 04 00 FF 81 09 06 12 FF 81 09 04 00 FF "
     "81 09 04 47 FF 81 09 04 00 FF",
     "", STATUS_ZOOM_UNKNOWN, false},
    {"the end of a chain (no IF_Clear echo)", "chain-end", "", normalOpen,
     "81 09 06 12 FF 81 09 04 47 FF", 0, true},
    {"the first address-set reply lost", "lost-address-reply", "",
     "88 30 01 FF 88 30 01 FF 88 01 00 01 FF 81 09 04 00 FF 81 09 06 12 FF 81 09 04 47 FF",
     "81 09 06 12 FF 81 09 04 47 FF", 0, true},
};

void makeLesser(PtyViscaHead& head, const LesserHead& c) {
    head.camera().setFaults(faultsOf(c.faults));
    if (*c.notExecutable != '\0')
        head.answerAlways(bytesOf(c.notExecutable), bytesOf("90 60 41 FF"));
}

TEST_F(ViscaDriver, HeadsThatReportLessOpen) {
    for (const LesserHead& c : lesserHeads) {
        SCOPED_TRACE(c.what);
        PtyViscaHead head;
        makeLesser(head, c);
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        EXPECT_EQ(hexBytes(head.takeReceived()), c.openSent);
        EXPECT_EQ(d.VCC1GETSTATUS(), c.atRest);
        EXPECT_EQ(hexBytes(head.takeReceived()), c.statusSent) << "refused inquiries not asked";
        EXPECT_EQ(d.VCC1GETSTATUS(), c.atRest);
        head.takeReceived();
        EXPECT_EQ(d.VCC1GETPANPOS(), c.reportsPanTilt ? 650 : -1);
        const bool reportsZoom = (c.atRest & STATUS_ZOOM_UNKNOWN) == 0;
        EXPECT_EQ(d.VCC1GETZOOMPOS(), reportsZoom ? 0 : -1);
        d.VCC1CLOSE();
    }
}

// Every one of them moves and stops.
TEST_F(ViscaDriver, HeadsThatReportLessDrive) {
    for (const LesserHead& c : lesserHeads) {
        SCOPED_TRACE(c.what);
        PtyViscaHead head;
        makeLesser(head, c);
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        // An absolute move: moving from the first status on, until its
        // completion (a quarter of a second at full speed).
        d.VCC1SETPANSPEED(1000);
        ASSERT_EQ(d.VCC1SETPANPOS(1000), 0);
        EXPECT_NE(d.VCC1GETSTATUS() & STATUS_PAN_MOVING, 0);
        EXPECT_TRUE(eventually([&] { return head.camera().pose().pan == 1000; }));
        EXPECT_TRUE(eventually([&] { return d.VCC1GETSTATUS() == c.atRest; }));
        EXPECT_EQ(d.VCC1GETPANPOS(), c.reportsPanTilt ? 1000 : -1);
        // A drive moves until stopped, on a head that reports it or not.
        ASSERT_EQ(d.VCC1TILTDOWN(), 0);
        EXPECT_NE(d.VCC1GETSTATUS() & STATUS_TILT_MOVING, 0);
        EXPECT_TRUE(eventually([&] { return head.camera().pose().tilt < 280; }));
        ASSERT_EQ(d.VCC1STOP(), 0);
        EXPECT_TRUE(eventually([&] { return d.VCC1GETSTATUS() == c.atRest; }));
        // The zoom, too.
        ASSERT_EQ(d.VCC1ZOOMTELE(), 0);
        EXPECT_NE(d.VCC1GETSTATUS() & STATUS_ZOOM_MOVING, 0);
        EXPECT_TRUE(eventually([&] { return head.camera().pose().zoom > 2; }));
        ASSERT_EQ(d.VCC1ZOOMSTOP(), 0);
        EXPECT_TRUE(eventually([&] { return d.VCC1GETSTATUS() == c.atRest; }));
        d.VCC1CLOSE();
    }
}

// A head that says its power circuit failed is the one that reads unusable;
// one that answers no inquiry at all cannot be opened.
TEST_F(ViscaDriver, OnlyAHeadThatReportsItselfBrokenIsUnusable) {
    PtyViscaHead head;
    head.camera().setFaults(faultsOf("fault"));
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1GETSTATUS(), STATUS_UNUSABLE);
    d.VCC1CLOSE();

    PtyViscaHead broken;
    broken.answerAlways(bytesOf("09 04 00"), bytesOf("90 50 04 FF"));
    usePort1(broken.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1GETSTATUS(), STATUS_UNUSABLE) << "positions answered, power circuit failed";
    d.VCC1CLOSE();

    usePort1("sim:visca,silent");
    EXPECT_EQ(d.VCC1OPEN(0), 5);
}

// The absolute pan-tilt command carries both axes. After anything that
// sends the head elsewhere than the last targets, the axis not being set
// carries where the head is, not the target the head gave up.
TEST_F(ViscaDriver, TheOtherAxisOfAnAbsoluteMoveIsWhereTheHeadIs) {
    struct Case {
        const char* what;
        // Sends the head off toward pan 1300, then elsewhere; answers the pan
        // (device units) the head is at afterwards.
        std::function<int16_t(ViscaDriver&, PtyViscaHead&)> before;
    };
    const auto atRest = [](ViscaDriver& t) {
        EXPECT_TRUE(eventually([&] { return t.d.VCC1GETSTATUS() == 0; }));
        return t.d.VCC1GETPANPOS();
    };
    const Case cases[] = {
        {"stopped on the way",
         [&](ViscaDriver& t, PtyViscaHead&) {
             EXPECT_EQ(t.d.VCC1SETPANPOS(1300), 0);
             std::this_thread::sleep_for(200ms);
             EXPECT_EQ(t.d.VCC1STOP(), 0);
             return atRest(t);
         }},
        {"a drive after it",
         [&](ViscaDriver& t, PtyViscaHead&) {
             EXPECT_EQ(t.d.VCC1SETPANPOS(1300), 0);
             std::this_thread::sleep_for(100ms);
             EXPECT_EQ(t.d.VCC1PANLEFT(), 0);
             std::this_thread::sleep_for(200ms);
             EXPECT_EQ(t.d.VCC1STOP(), 0);
             return atRest(t);
         }},
        {"home after it",
         [&](ViscaDriver& t, PtyViscaHead&) {
             EXPECT_EQ(t.d.VCC1SETPANPOS(1300), 0);
             std::this_thread::sleep_for(100ms);
             EXPECT_EQ(t.d.VCC1HOME(), 0);
             return atRest(t);
         }},
        {"refused by the head",
         [&](ViscaDriver& t, PtyViscaHead& head) {
             head.scriptNextCommandReply(bytesOf("90 60 41 FF"));
             EXPECT_EQ(t.d.VCC1SETPANPOS(1300), CALL_NOT_EXECUTABLE);
             return atRest(t);
         }},
        {"status not read since the stop",
         [&](ViscaDriver& t, PtyViscaHead& head) {
             EXPECT_EQ(t.d.VCC1SETPANPOS(1300), 0);
             std::this_thread::sleep_for(200ms);
             EXPECT_EQ(t.d.VCC1STOP(), 0);
             EXPECT_TRUE(eventually([&] {
                 return (head.camera().status() &
                         (sim::SIM_STATUS_PAN_MOVING | sim::SIM_STATUS_TILT_MOVING)) == 0;
             }));
             return head.camera().pose().pan;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyViscaHead head;
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        const int16_t pan = c.before(*this, head);
        ASSERT_LT(pan, 1300);
        head.takeReceived();
        ASSERT_EQ(d.VCC1SETTILTPOS(200), 0);
        const auto target = lastAbsoluteTarget(head.takeReceived());
        ASSERT_TRUE(target);
        EXPECT_EQ(target->first, toHeadUnits(pan, 1300, AxisRange{-2448, 2448}));
        EXPECT_EQ(target->second, toHeadUnits(200, 578, AxisRange{-432, 1296}));
        EXPECT_TRUE(eventually([&] { return head.camera().pose().tilt == 200; }));
        EXPECT_EQ(head.camera().pose().pan, pan) << "the head stays where it was";
        d.VCC1CLOSE();
    }
}

// Line noise in front of a reply (bytes with the high bit set and no FF)
// does not swallow the reply: the reader starts again at the reply's header.
TEST(ViscaPacketReader, StartsAgainAtEachHeader) {
    struct Case {
        const char* stream;
        const char* packets;  // joined by " | "
    };
    const Case cases[] = {
        {"90 50 02 FF", "90 50 02 FF"},
        {"12 34 90 50 02 FF", "90 50 02 FF"},
        {"A5 3C 90 50 02 FF", "90 50 02 FF"},
        {"90 12 90 41 FF", "90 41 FF"},
        {"FF FF 90 51 FF 07 88 30 02 FF", "90 51 FF | 88 30 02 FF"},
        {"C0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 FF 90 41 FF", "90 41 FF"},
    };
    for (const Case& c : cases) {
        visca::PacketReader reader;
        reader.feed(bytesOf(c.stream));
        std::string got;
        while (std::optional<std::string> p = reader.next())
            got += (got.empty() ? "" : " | ") + hexBytes(*p);
        EXPECT_EQ(got, c.packets) << c.stream;
    }
}

// On the wire: noise before every reply still opens and reads; an inquiry
// answer whose value bytes are no nibbles is malformed, no value.
TEST_F(ViscaDriver, NoiseIsSkippedAndMalformedValuesRefused) {
    {
        PtyViscaHead head;
        head.putBeforeEveryReply(bytesOf("A5 3C"));
        usePort1(head.setting());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        EXPECT_EQ(d.VCC1GETPANPOS(), 650);
        EXPECT_EQ(d.VCC1HOME(), 0);
        d.VCC1CLOSE();
    }
    struct Case {
        const char* reply;
        std::function<int16_t(const Vcc1Driver&)> read;
        int16_t value;
    };
    const Case cases[] = {
        {"90 50 00 00 00 00 00 00 00 00 FF", [](auto& d) { return d.VCC1GETPANPOS(); }, 650},
        {"90 50 1F 00 00 00 00 00 00 00 FF", [](auto& d) { return d.VCC1GETPANPOS(); }, -1},
        {"90 50 00 00 00 00 00 00 00 20 FF", [](auto& d) { return d.VCC1GETTILTPOS(); }, -1},
        {"90 50 04 00 00 00 FF", [](auto& d) { return d.VCC1GETZOOMPOS(); }, 128},
        {"90 50 04 00 00 10 FF", [](auto& d) { return d.VCC1GETZOOMPOS(); }, -1},
        {"90 50 14 00 00 00 FF", [](auto& d) { return d.VCC1GETZOOMPOS(); }, -1},
    };
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    for (const Case& c : cases) {
        head.scriptNextInquiryReply(bytesOf(c.reply));
        EXPECT_EQ(c.read(d), c.value) << c.reply;
    }
}

// Device zoom 0..128 maps onto the head's 0..0x4000, rounded to the
// nearest unit both ways, both ends exact.
TEST_F(ViscaDriver, ZoomCoversTheHeadsWholeRange) {
    struct Case {
        int16_t device;
        const char* sent;   // the direct zoom's pqrs
        const char* reply;  // a zoom reply read back as `device`
    };
    const Case cases[] = {
        {0, "00 00 00 00", "00 00 00 00"},   {1, "00 00 08 00", "00 00 07 0F"},
        {64, "02 00 00 00", "02 00 00 00"},  {127, "03 0F 08 00", "03 0F 08 01"},
        {128, "04 00 00 00", "04 00 00 00"}, {200, "04 00 00 00", "03 0F 0F 0F"},
    };
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        head.takeReceived();
        ASSERT_EQ(d.VCC1SETZOOMPOS(c.device), 0);
        EXPECT_EQ(hexBytes(head.takeReceived()), std::string("81 01 04 47 ") + c.sent + " FF");
        head.scriptNextInquiryReply(bytesOf(std::string("90 50 ") + c.reply + " FF"));
        EXPECT_EQ(d.VCC1GETZOOMPOS(), std::min<int16_t>(c.device, 128));
    }
}

// The functions of two commands answer the refusal of whichever was
// refused; the second goes out only where it makes sense.
TEST_F(ViscaDriver, TwoCommandFunctionsAnswerTheRefusedPart) {
    struct Case {
        const char* what;
        std::function<int16_t(const Vcc1Driver&)> call;
        std::vector<const char*> replies;  // scripted, in order; "" none
        int16_t result;
        const char* sent;
    };
    const char* ok = "90 41 FF 90 51 FF";
    const Case cases[] = {
        {"focus drive refused",
         [](auto& d) { return d.VCC1FOCUSNEAR(); },
         {"90 60 41 FF"},
         CALL_NOT_EXECUTABLE,
         "81 01 04 08 03 FF"},
        {"focus stop refused",
         [](auto& d) { return d.VCC1FOCUSFAR(); },
         {ok, "90 60 02 FF"},
         CALL_SYNTAX_ERROR,
         "81 01 04 08 02 FF 81 01 04 08 00 FF"},
        {"focus drive unanswered: stopped all the same",
         [](auto& d) { return d.VCC1FOCUSNEAR(); },
         {"", ok},
         CALL_NO_ANSWER,
         "81 01 04 08 03 FF 81 01 04 08 00 FF"},
        {"shutter mode refused",
         [](auto& d) { return d.VCC1SHUT60(); },
         {"90 60 41 FF"},
         CALL_NOT_EXECUTABLE,
         "81 01 04 39 0A FF"},
        {"shutter value refused",
         [](auto& d) { return d.VCC1SHUT100(); },
         {ok, "90 60 02 FF"},
         CALL_SYNTAX_ERROR,
         "81 01 04 39 0A FF 81 01 04 4A 00 00 00 09 FF"},
        {"message length error",
         [](auto& d) { return d.VCC1HOSEION(); },
         {"90 60 01 FF"},
         CALL_SYNTAX_ERROR,
         "81 01 04 33 02 FF"},
        {"an error without a name",
         [](auto& d) { return d.VCC1HOSEION(); },
         {"90 60 7E FF"},
         CALL_NOT_EXECUTABLE,
         "81 01 04 33 02 FF"},
        {"no reply",
         [](auto& d) { return d.VCC1WHITELOCK(); },
         {""},
         CALL_NO_ANSWER,
         "81 01 04 35 03 FF"},
    };
    PtyViscaHead head;
    usePort1(head.setting());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* r : c.replies) head.scriptNextCommandReply(bytesOf(r));
        head.takeReceived();
        EXPECT_EQ(c.call(d), c.result);
        EXPECT_EQ(hexBytes(head.takeReceived()), c.sent);
    }
}

// The simulated head takes the zoom drive at standard and at variable
// speed (2p tele, 3p wide, p 0..7) and refuses other speed bytes.
TEST(ViscaSimHeadZoom, StandardAndVariableSpeedDrives) {
    struct Case {
        const char* packet;
        const char* reply;
        int zoomDirection;  // +1 tele, -1 wide, 0 not moving
    };
    const Case cases[] = {
        {"81 01 04 07 02 FF", "90 41 FF 90 51 FF", 1},
        {"81 01 04 07 20 FF", "90 41 FF 90 51 FF", 1},
        {"81 01 04 07 27 FF", "90 41 FF 90 51 FF", 1},
        {"81 01 04 07 03 FF", "90 41 FF 90 51 FF", -1},
        {"81 01 04 07 30 FF", "90 41 FF 90 51 FF", -1},
        {"81 01 04 07 37 FF", "90 41 FF 90 51 FF", -1},
        {"81 01 04 07 28 FF", "90 60 02 FF", 0},
        {"81 01 04 07 38 FF", "90 60 02 FF", 0},
    };
    for (const Case& c : cases) {
        sim::SimCamera camera;
        const auto start = sim::SimCamera::Clock::now();
        PortSetting setting;
        setting.dialect = Dialect::Visca;
        setting.address = 1;
        setting.zoom = AxisRange{0, 16384};
        camera.answer("SETZOOMPOS 64", start);
        sim::ViscaSimHead head(camera, setting);
        std::string out;
        head.answer(bytesOf(c.packet), start + 2s, out);
        EXPECT_EQ(hexBytes(out), c.reply) << c.packet;
        const int16_t zoom = camera.pose(start + 2500ms).zoom;
        EXPECT_EQ(zoom > 64 ? 1 : zoom < 64 ? -1 : 0, c.zoomDirection) << c.packet;
    }
}

// vzcam-sim with each switch of a head that answers less, on a terminal:
// the driver opens it and drives.
TEST_F(ViscaDriver, TheSimProgramsLesserHeadsOpenAndDrive) {
    const std::pair<const char*, const char*> cases[] = {
        {"visca", "--no-zoom-inquiry"},     {"visca", "--no-inquiry"},
        {"visca", "--chain-end"},           {"visca", "--lost-address-reply"},
        {"visca-tcp", "--no-zoom-inquiry"}, {"visca-ip", "--no-inquiry"},
    };
    for (const auto& [protocol, option] : cases) {
        SCOPED_TRACE(std::string(protocol) + " " + option);
        SimProgram sim({"--protocol", protocol, option});
        ASSERT_FALSE(sim.path().empty());
        usePort1(sim.path());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        EXPECT_EQ(d.VCC1GETSTATUS() & (STATUS_UNUSABLE | STATUS_PAN_MOVING), 0);
        ASSERT_EQ(d.VCC1PANLEFT(), 0);
        EXPECT_NE(d.VCC1GETSTATUS() & STATUS_PAN_MOVING, 0);
        EXPECT_EQ(d.VCC1STOP(), 0);
        d.VCC1CLOSE();
        EXPECT_EQ(sim.stop(), 0);
    }
}
}  // namespace
}  // namespace vz::devices
