// The serial line driver against simulated cameras on real pseudo-terminals,
// against the vzcam-sim program, and against the built-in "sim" device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "devices/vcc1_driver.h"
#include "sim/in_process_sim.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"
#include "tests/support/temp_dir.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using testing::PtyCamera;
using testing::SimProgram;

class SerialDriver : public ::testing::Test {
  protected:
    Vcc1Driver d = serialVcc1Driver();

    // A link left open would make the next VCC1OPEN answer 7 instead of opening the port this test
    // names.
    void SetUp() override { d.VCC1CLOSE(); }
    void TearDown() override {
        d.VCC1CLOSE();
        // The environment outlives the test, so a port setting left here would decide what the
        // next test opens.
        unsetenv("VZCAM_COM1");
        unsetenv("VZCAM_COM2");
    }
    // Port 0 reads VZCAM_COM1 and port 1 reads VZCAM_COM2. The last argument makes setenv
    // overwrite, so a test can point the port elsewhere between two opens.
    static void usePort1(const std::string& device) { setenv("VZCAM_COM1", device.c_str(), 1); }

    // Reads the pan position until it passes `beyond`, for at most 10 s.
    bool panPasses(int16_t beyond) {
        return eventually([&] { return d.VCC1GETPANPOS() > beyond; }, 10s, 20ms);
    }
};

// Every function that acts on the link, called once with value 7 where one
// is taken; the line each must send.
struct LinkCall {
    // Includes the closing carriage return, since it is compared with the raw bytes the peer
    // recorded.
    const char* line;
    // The lambdas below capture nothing, so they convert to this plain pointer type; the driver
    // table is passed in at the call.
    int16_t (*call)(const Vcc1Driver&);
};

// Shared by three tests that expect one result for the whole table: the peer's number on a live
// link, 0 without a link, -1 on a link whose terminal has gone. Open and close are left out
// because they make and end the link and have results of their own.
const LinkCall linkCalls[] = {
    {"INIT2\r", [](const Vcc1Driver& d) { return d.VCC1INIT2(); }},
    {"GETSTATUS\r", [](const Vcc1Driver& d) { return d.VCC1GETSTATUS(); }},
    {"GETPANPOS\r", [](const Vcc1Driver& d) { return d.VCC1GETPANPOS(); }},
    {"GETTILTPOS\r", [](const Vcc1Driver& d) { return d.VCC1GETTILTPOS(); }},
    {"GETZOOMPOS\r", [](const Vcc1Driver& d) { return d.VCC1GETZOOMPOS(); }},
    {"SETPANPOS 7\r", [](const Vcc1Driver& d) { return d.VCC1SETPANPOS(7); }},
    {"SETTILTPOS 7\r", [](const Vcc1Driver& d) { return d.VCC1SETTILTPOS(7); }},
    {"SETZOOMPOS 7\r", [](const Vcc1Driver& d) { return d.VCC1SETZOOMPOS(7); }},
    {"SETPANSPEED 7\r", [](const Vcc1Driver& d) { return d.VCC1SETPANSPEED(7); }},
    {"SETTILTSPEED 7\r", [](const Vcc1Driver& d) { return d.VCC1SETTILTSPEED(7); }},
    {"SHUTPRO\r", [](const Vcc1Driver& d) { return d.VCC1SHUTPRO(); }},
    {"SHUT60\r", [](const Vcc1Driver& d) { return d.VCC1SHUT60(); }},
    {"SHUT100\r", [](const Vcc1Driver& d) { return d.VCC1SHUT100(); }},
    {"FOCUSAF\r", [](const Vcc1Driver& d) { return d.VCC1FOCUSAF(); }},
    {"FOCUSMANUAL\r", [](const Vcc1Driver& d) { return d.VCC1FOCUSMANUAL(); }},
    {"FOCUSNEAR\r", [](const Vcc1Driver& d) { return d.VCC1FOCUSNEAR(); }},
    {"FOCUSFAR\r", [](const Vcc1Driver& d) { return d.VCC1FOCUSFAR(); }},
    {"HOSEION\r", [](const Vcc1Driver& d) { return d.VCC1HOSEION(); }},
    {"HOSEIOFF\r", [](const Vcc1Driver& d) { return d.VCC1HOSEIOFF(); }},
    {"WHITENORMAL\r", [](const Vcc1Driver& d) { return d.VCC1WHITENORMAL(); }},
    {"WHITELOCK\r", [](const Vcc1Driver& d) { return d.VCC1WHITELOCK(); }},
    {"RESET\r", [](const Vcc1Driver& d) { return d.VCC1RESET(); }},
    {"HOME\r", [](const Vcc1Driver& d) { return d.VCC1HOME(); }},
    {"PANRIGHT\r", [](const Vcc1Driver& d) { return d.VCC1PANRIGHT(); }},
    {"PANLEFT\r", [](const Vcc1Driver& d) { return d.VCC1PANLEFT(); }},
    {"TILTUP\r", [](const Vcc1Driver& d) { return d.VCC1TILTUP(); }},
    {"TILTDOWN\r", [](const Vcc1Driver& d) { return d.VCC1TILTDOWN(); }},
    {"STOP\r", [](const Vcc1Driver& d) { return d.VCC1STOP(); }},
    {"ZOOMWIDE\r", [](const Vcc1Driver& d) { return d.VCC1ZOOMWIDE(); }},
    {"ZOOMTELE\r", [](const Vcc1Driver& d) { return d.VCC1ZOOMTELE(); }},
    {"ZOOMSTOP\r", [](const Vcc1Driver& d) { return d.VCC1ZOOMSTOP(); }},
    {"POWERON\r", [](const Vcc1Driver& d) { return d.VCC1POWERON(); }},
    {"POWEROFF\r", [](const Vcc1Driver& d) { return d.VCC1POWEROFF(); }},
};

// A peer on a pseudo-terminal that records every byte it receives and
// answers each line with a fixed reply: the one stand-in here, because the
// camera model cannot show the raw bytes or answer with junk.
class RecordingPeer {
  public:
    // first, when given, answers the first line (the open's probe).
    explicit RecordingPeer(std::string reply, std::string first = {})
        : reply_(std::move(reply)), first_(std::move(first)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(slave_);
        close(master_);
    }
    const std::string& path() const { return path_; }
    std::string takeReceived() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(received_, {});
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                received_ += buffer[i];
                if (buffer[i] != '\r') continue;
                const std::string& reply = first_.empty() ? reply_ : first_;
                (void)!write(master_, reply.data(), reply.size());
                first_.clear();
            }
        }
    }
    std::string reply_;
    std::string first_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

TEST_F(SerialDriver, SendsOneLinePerCallInTheLineFormat) {
    // Cut at the carriage returns this is "junk", -12 and 99, with stray newlines and blanks. The
    // driver must skip the first and return -12. The 99 is left over and must be dropped before
    // the next command, or the next call would return it.
    RecordingPeer peer("\n  junk\r\n-12\r\n99\r");
    ASSERT_FALSE(peer.path().empty());
    usePort1(peer.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // The open sends its own line and succeeds on the peer's -12, so a number other than 0 is
    // accepted as the answer to it.
    EXPECT_EQ(peer.takeReceived(), "PING\r");
    for (const LinkCall& c : linkCalls) {
        EXPECT_EQ(c.call(d), -12) << c.line;  // junk skipped, first number taken
        EXPECT_EQ(peer.takeReceived(), c.line);
    }
    EXPECT_EQ(d.VCC1CLOSE(), 0);
    EXPECT_EQ(peer.takeReceived(), "");
}

TEST_F(SerialDriver, WithoutALinkEveryCallSendsNothingAndAnswersZero) {
    // The first pass runs with no link ever opened in this test, the second after an open and a
    // close; both must behave alike.
    for (const LinkCall& c : linkCalls) EXPECT_EQ(c.call(d), 0) << c.line;
    RecordingPeer peer("0\r");
    usePort1(peer.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    ASSERT_EQ(d.VCC1CLOSE(), 0);
    // Throws away the line sent by the open, so that whatever is found at the end came from the
    // calls after the close.
    peer.takeReceived();
    for (const LinkCall& c : linkCalls) EXPECT_EQ(c.call(d), 0) << c.line;
    EXPECT_EQ(d.VCC1CLOSE(), 0);
    // With no reply to wait for, nothing ties the test to the peer's thread; the pause gives it
    // time to record a stray byte.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer.takeReceived(), "");
}

TEST_F(SerialDriver, TalksToTheSimulatedCameraOnAPseudoTerminal) {
    PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    usePort1(pty.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // Bit 0x0010 is set on a camera that has not had VCC1INIT2 yet; after that call the whole
    // status reads 0.
    EXPECT_EQ(d.VCC1GETSTATUS(), 0x0010);
    d.VCC1INIT2();
    EXPECT_EQ(d.VCC1GETSTATUS(), 0);
    EXPECT_EQ(d.VCC1GETPANPOS(), 650);
    EXPECT_EQ(d.VCC1GETTILTPOS(), 289);
    EXPECT_EQ(d.VCC1GETZOOMPOS(), 0);
    d.VCC1SETPANSPEED(321);
    d.VCC1SHUT100();
    d.VCC1FOCUSMANUAL();
    d.VCC1HOSEION();
    d.VCC1WHITELOCK();
    // Read from the camera model itself, which proves that the commands took effect and were not
    // merely answered.
    const sim::SimSettings s = pty.camera().settings();
    EXPECT_EQ(s.panSpeed, 321);
    EXPECT_EQ(s.shutter, sim::SimShutter::Hundred);
    EXPECT_FALSE(s.autoFocus);
    EXPECT_TRUE(s.lightCompensation);
    EXPECT_TRUE(s.whiteBalanceLocked);
}

TEST_F(SerialDriver, AMoveShowsInStatusAndPositionReadsUntilStopped) {
    PtyCamera pty;
    usePort1(pty.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // From 650 to 1300 is 650 units, and 650 / 130 gives the 5 s. Passing 660 takes under a tenth
    // of a second at that rate, so the stop lands long before the target.
    d.VCC1SETPANSPEED(100);  // 130 units a second: the move takes 5 s
    d.VCC1SETPANPOS(1300);
    EXPECT_EQ(d.VCC1GETSTATUS() & 0x0200, 0x0200);
    EXPECT_TRUE(panPasses(660));
    d.VCC1STOP();
    // The mask joins 0x0200, the pan bit seen above, with 0x0800, the one for tilt.
    EXPECT_EQ(d.VCC1GETSTATUS() & 0x0A00, 0);
    const int16_t stopped = d.VCC1GETPANPOS();
    EXPECT_LT(stopped, 1300);
    std::this_thread::sleep_for(100ms);
    // At 130 units a second a pan still running would have gone about 13 units further in 100 ms.
    EXPECT_EQ(d.VCC1GETPANPOS(), stopped);
}

TEST_F(SerialDriver, SecondOpenAnswers7AndTheLinkReopens) {
    PtyCamera pty;
    usePort1(pty.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1OPEN(0), 7);
    // The open link decides the answer before the port number matters: port 3 gets 7 too, not the
    // 2 of an unusable port.
    EXPECT_EQ(d.VCC1OPEN(3), 7);
    EXPECT_EQ(d.VCC1CLOSE(), 0);
    EXPECT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1GETPANPOS(), 650);
}

TEST_F(SerialDriver, PortsWithoutAUsableDeviceAnswer2) {
    const test_support::TempDir dir;
    const std::string file = dir.file("not-a-tty");
    ASSERT_TRUE(std::ofstream(file).good());
    EXPECT_EQ(d.VCC1OPEN(-1), 2);
    EXPECT_EQ(d.VCC1OPEN(-32768), 2);
    setenv("VZCAM_COM2", "/nonexistent/tty", 1);
    EXPECT_EQ(d.VCC1OPEN(1), 2);
    setenv("VZCAM_COM2", file.c_str(), 1);
    EXPECT_EQ(d.VCC1OPEN(1), 2);
    setenv("VZCAM_COM2", "sim:loud", 1);
    EXPECT_EQ(d.VCC1OPEN(1), 2);
    EXPECT_EQ(d.VCC1GETSTATUS(), 0);  // none of these left a link open
}

TEST_F(SerialDriver, SilentCameraGivesMinusOneAndOpenAnswers5) {
    PtyCamera pty;
    usePort1(pty.path());
    // The second field silences the camera and the fourth delays its answers by that many
    // milliseconds.
    pty.camera().setFaults(sim::SimFaults{false, true, false, 0});
    EXPECT_EQ(d.VCC1OPEN(0), 5);
    // The two results tell the states apart: 0 means there is no link, while -1, as further down,
    // means an open link that got no answer.
    EXPECT_EQ(d.VCC1GETSTATUS(), 0);  // the device was closed again
    pty.camera().setFaults(sim::SimFaults{});
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    pty.camera().setFaults(sim::SimFaults{false, true, false, 0});
    EXPECT_EQ(d.VCC1GETSTATUS(), -1);
    EXPECT_EQ(d.VCC1GETPANPOS(), -1);
    // Silence does not break the link: answers come back with the camera.
    pty.camera().setFaults(sim::SimFaults{});
    EXPECT_EQ(d.VCC1GETTILTPOS(), 289);
}

TEST_F(SerialDriver, LateAnswersAreDroppedBeforeTheNextCommand) {
    PtyCamera pty;
    usePort1(pty.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    pty.camera().setFaults(sim::SimFaults{false, false, false, 800});
    EXPECT_EQ(d.VCC1GETPANPOS(), -1);  // 650 arrives after the 500 ms
    pty.camera().setFaults(sim::SimFaults{});
    std::this_thread::sleep_for(2s);  // the late 650 is waiting unread by now
    // Tilt is asked because its 289 cannot be confused with the late 650; a driver that read the
    // old bytes first would return 650 here.
    EXPECT_EQ(d.VCC1GETTILTPOS(), 289);
}

// A head that sends the first byte of an answer at once and the rest later
// (split-late): a rest that comes past the reply timeout must never be read
// as the next question's answer. Each status reads pan, tilt and zoom; the
// row's answers are split, the others whole. The statuses of the rows add
// up to 40.
struct SplitAnswersCase {
    const char* what;
    int splitLateMs;
    bool splitPan, splitTilt, splitZoom;
    int statuses;
    bool splitReadsFail;  // past the timeout: split readings answer -1
};

void PrintTo(const SplitAnswersCase& c, std::ostream* out) {
    *out << c.what;
}

class SplitAnswers : public ::testing::TestWithParam<SplitAnswersCase> {
  protected:
    Vcc1Driver d = serialVcc1Driver();
    void SetUp() override { d.VCC1CLOSE(); }
    void TearDown() override {
        d.VCC1CLOSE();
        unsetenv("VZCAM_COM1");
    }
};

TEST_P(SplitAnswers, NoReadingTakesAValueTheHeadDidNotSend) {
    const SplitAnswersCase& c = GetParam();
    PtyCamera pty;
    ASSERT_TRUE(pty.ready());
    setenv("VZCAM_COM1", pty.path().c_str(), 1);
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // Zoom at 64, so that every answer's rest holds a digit.
    d.VCC1SETZOOMPOS(64);
    eventually([&] { return d.VCC1GETZOOMPOS() == 64; }, 10s, 20ms);
    ASSERT_EQ(d.VCC1GETZOOMPOS(), 64);
    sim::SimFaults split;
    split.splitLateMs = c.splitLateMs;
    const struct {
        const char* axis;
        int16_t (*read)(const Vcc1Driver&);
        int16_t at;
        bool split;
    } readings[] = {
        {"pan", [](const Vcc1Driver& v) { return v.VCC1GETPANPOS(); }, 650, c.splitPan},
        {"tilt", [](const Vcc1Driver& v) { return v.VCC1GETTILTPOS(); }, 289, c.splitTilt},
        {"zoom", [](const Vcc1Driver& v) { return v.VCC1GETZOOMPOS(); }, 64, c.splitZoom},
    };
    int failed = 0;
    for (int i = 0; i < c.statuses; ++i) {
        for (const auto& r : readings) {
            // The head takes its faults as each answer begins: the answers of
            // a status are split or whole as the row says.
            pty.camera().setFaults(r.split ? split : sim::SimFaults{});
            const int16_t got = r.read(d);
            if (got == -1) ++failed;
            if (r.split || c.splitReadsFail) {
                // A split reading, or one after it, may fail, never read wrong.
                EXPECT_TRUE(got == r.at || got == -1)
                    << c.what << ", status " << i << ", " << r.axis << " read " << got;
            } else {
                EXPECT_EQ(got, r.at) << c.what << ", status " << i << ", " << r.axis;
            }
        }
    }
    // Past the timeout the split readings are reported failed (a stalled
    // test may see a rest in time now and then, never all of them).
    if (c.splitReadsFail) {
        EXPECT_GT(failed, 0) << c.what;
    }
    pty.camera().setFaults(sim::SimFaults{});
    // The last late rest is dropped too: the next reading is the head's.
    EXPECT_EQ(d.VCC1GETPANPOS(), 650) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitAnswers,
    ::testing::Values(
        SplitAnswersCase{"every answer, rest 700 ms late", 700, true, true, true, 4, true},
        SplitAnswersCase{"pan answers, rest 700 ms late", 700, true, false, false, 10, true},
        SplitAnswersCase{"tilt answers, rest 700 ms late", 700, false, true, false, 10, true},
        SplitAnswersCase{"zoom answers, rest 700 ms late", 700, false, false, true, 10, true},
        SplitAnswersCase{"every answer, rest 150 ms later", 150, true, true, true, 6, false}),
    [](const ::testing::TestParamInfo<SplitAnswersCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

// A head that answers a first byte and then junk without a line's end: the
// wait for a late reply's rest is bounded, so every call still answers -1
// within its time and the link goes on.
TEST_F(SerialDriver, AHeadThatBabblesAfterAFirstByteCannotStallTheLink) {
    RecordingPeer peer("6" + std::string(600, 'x'), "0\r");
    ASSERT_FALSE(peer.path().empty());
    usePort1(peer.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    for (int i = 0; i < 3; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(d.VCC1GETPANPOS(), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << "call " << i;
    }
    EXPECT_EQ(peer.takeReceived(), "PING\rGETPANPOS\rGETPANPOS\rGETPANPOS\r");
}

TEST_F(SerialDriver, VanishedTerminalGivesMinusOneUntilClosed) {
    PtyCamera pty;
    usePort1(pty.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    pty.vanish();
    for (const LinkCall& c : linkCalls) EXPECT_EQ(c.call(d), -1) << c.line;
    EXPECT_EQ(d.VCC1OPEN(0), 7);  // still the driver's link until it is closed
    EXPECT_EQ(d.VCC1CLOSE(), 0);
    EXPECT_EQ(d.VCC1GETSTATUS(), 0);
}

TEST_F(SerialDriver, TheSimProgramServesClientsOneAfterAnother) {
    SimProgram program({});
    ASSERT_FALSE(program.path().empty());
    usePort1(program.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1GETSTATUS(), 0x0010);
    d.VCC1INIT2();
    d.VCC1SETPANSPEED(1000);
    d.VCC1SETPANPOS(1000);
    EXPECT_TRUE(panPasses(660));
    d.VCC1CLOSE();
    // The camera stays where it was for the next client.
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // VCC1INIT2 was not sent on this second link, so the clear bit shows that the program keeps
    // the camera's state between clients.
    EXPECT_EQ(d.VCC1GETSTATUS() & 0x0010, 0);
    EXPECT_GT(d.VCC1GETPANPOS(), 650);
    d.VCC1CLOSE();
    EXPECT_EQ(program.stop(), 0);
}

TEST_F(SerialDriver, TheSimProgramInjectsFaults) {
    {
        SimProgram silent({"--silent"});
        usePort1(silent.path());
        EXPECT_EQ(d.VCC1OPEN(0), 5);
    }
    {
        SimProgram fault({"--fault"});
        usePort1(fault.path());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        EXPECT_EQ(d.VCC1GETSTATUS() & 0x1000, 0x1000);
        d.VCC1CLOSE();
    }
    {
        SimProgram busy({"--busy"});
        usePort1(busy.path());
        ASSERT_EQ(d.VCC1OPEN(0), 0);
        d.VCC1SETZOOMPOS(1);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(d.VCC1GETSTATUS() & 0x0080, 0x0080);
        d.VCC1CLOSE();
    }
    {
        SimProgram slow({"--slow", "700"});
        usePort1(slow.path());
        EXPECT_EQ(d.VCC1OPEN(0), 5);
    }
    {
        // The probe's "0" comes at once, its CR too late.
        SimProgram split({"--split-late", "700"});
        usePort1(split.path());
        EXPECT_EQ(d.VCC1OPEN(0), 5);
    }
}

TEST_F(SerialDriver, TheSimProgramGoingAwayBreaksTheLink) {
    SimProgram program({});
    usePort1(program.path());
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(d.VCC1GETSTATUS(), -1);
    EXPECT_EQ(d.VCC1SETPANPOS(10), -1);
    EXPECT_EQ(d.VCC1CLOSE(), 0);
    EXPECT_EQ(d.VCC1GETSTATUS(), 0);
}

TEST_F(SerialDriver, BuiltInSimSpeaksTheSameLines) {
    usePort1("sim");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1OPEN(0), 7);
    d.VCC1INIT2();
    EXPECT_EQ(d.VCC1GETSTATUS(), 0);
    const int16_t start = d.VCC1GETPANPOS();
    ASSERT_NE(start, -1);
    d.VCC1SETPANSPEED(1000);
    d.VCC1SETPANPOS(start < 650 ? 1300 : 0);
    eventually([&] { return d.VCC1GETPANPOS() != start; }, 10s, 10ms);
    EXPECT_NE(d.VCC1GETPANPOS(), start);
    ASSERT_TRUE(sim::inProcessSimCameraPose());
    d.VCC1STOP();
    EXPECT_EQ(sim::inProcessSimCameraPose()->pan, d.VCC1GETPANPOS());
    d.VCC1CLOSE();
    EXPECT_FALSE(sim::inProcessSimCameraPose());
}

TEST_F(SerialDriver, BuiltInSimTakesFaults) {
    usePort1("sim:silent");
    EXPECT_EQ(d.VCC1OPEN(0), 5);
    EXPECT_FALSE(sim::inProcessSimCameraPose());
    usePort1("sim:fault");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    EXPECT_EQ(d.VCC1GETSTATUS() & 0x1000, 0x1000);
    d.VCC1CLOSE();
    usePort1("sim");
    ASSERT_EQ(d.VCC1OPEN(0), 0);
    // The fault belongs to the setting it was opened with and is gone under plain "sim", though
    // the process is the same.
    EXPECT_EQ(d.VCC1GETSTATUS() & 0x1000, 0);
}

TEST_F(SerialDriver, TheGlobalDriverIsTheSerialOne) {
    // Equal pointers mean the same functions and so the same link: what is opened through one
    // table is open through the other.
    EXPECT_EQ(vcc1.VCC1OPEN, d.VCC1OPEN);
    EXPECT_EQ(vcc1.VCC1GETSTATUS, d.VCC1GETSTATUS);
}

}  // namespace
}  // namespace vz::devices
