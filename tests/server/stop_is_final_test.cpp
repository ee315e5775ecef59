// A stop is final: once a stop (or a drive that ends a move) has gone out,
// nothing of the motion it ended follows it on the line; a move that failed
// is not carried out once the head answers again; a head whose link was lost
// and comes back is stopped before anything else. Each case runs against a
// timed simulated head on a real pseudo-terminal, VISCA and Pelco-D, through
// a local handle of this process and through vzcamd's camera protocol, and
// is read from the head's transcript of packets with their times.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "platform/timer.h"
#include "sim/head_transcript.h"
#include "sim/sim_camera.h"
#include "tests/server/library_client.h"
#include "tests/server/page_client.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_camera.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace {

using vz::test_support::TempDir;

using namespace vzcamd_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vz::sim::TranscriptEntry;

enum class Dialect { Visca, PelcoD };
enum class Path { Library, Server };

struct Param {
    Dialect dialect;
    Path path;
};

using vz::devices::testing::hexBytes;

// A timed head of either dialect, reached through a link of its own name
// (a symbolic link to its terminal), so that a test can put another head in
// its place as a device that went away and came back.
class Head {
  public:
    // parameters: what the host's setting adds after the port (",rate=400").
    Head(Dialect dialect, const std::string& port, std::string parameters = "")
        : dialect_(dialect), port_(port), parameters_(std::move(parameters)) {
        attach();
    }

    bool ready() const { return visca_ ? visca_->ready() : pelco_->ready(); }
    std::string setting() const {
        return (dialect_ == Dialect::Visca ? "visca:" : "pelco-d:") + port_ + parameters_;
    }
    vz::sim::HeadTranscript& transcript() {
        return visca_ ? visca_->transcript() : pelco_->transcript();
    }
    vz::sim::SimCamera& camera() { return visca_ ? visca_->camera() : pelco_->camera(); }
    bool moves(const std::string& p) const {
        return dialect_ == Dialect::Visca ? vz::test_support::viscaPacketMoves(p)
                                          : vz::test_support::pelcoFrameMoves(p);
    }
    bool isStop(const std::string& p) const {
        return dialect_ == Dialect::Visca ? vz::test_support::viscaPacketStops(p)
                                          : vz::test_support::pelcoFrameStops(p);
    }
    // The head goes away; a new one (a new terminal, the same port name)
    // comes later with replace().
    void vanish() {
        // The port's name goes with the head: the terminal's own number is
        // soon given to another test's terminal.
        std::filesystem::remove(port_);
        if (visca_) visca_->vanish();
        if (pelco_) pelco_->vanish();
    }
    void replace() {
        vanish();
        attach();
    }

    size_t mark() { return transcript().size(); }
    std::vector<TranscriptEntry> hostPacketsFrom(size_t mark) {
        return transcript().hostPacketsFrom(mark);
    }
    std::string listing(size_t from) {
        std::string out;
        const auto start =
            transcript().entries().empty() ? Clock::now() : transcript().entries().front().at;
        for (const TranscriptEntry& e : hostPacketsFrom(from)) {
            out +=
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(e.at - start).count()) +
                " ms  " + hexBytes(e.bytes) + "\n";
        }
        return out;
    }
    // The first host packet from mark on that the test accepts, waiting at
    // most limit for it.
    std::optional<TranscriptEntry> waitFor(size_t mark,
                                           const std::function<bool(const std::string&)>& wanted,
                                           std::chrono::milliseconds limit = 5s) {
        std::optional<TranscriptEntry> found;
        vz::test_support::eventually(
            [&] {
                for (const TranscriptEntry& e : hostPacketsFrom(mark)) {
                    if (wanted(e.bytes)) {
                        found = e;
                        return true;
                    }
                }
                return false;
            },
            limit, 2ms);
        return found;
    }

  private:
    void attach() {
        std::string path;
        if (dialect_ == Dialect::Visca) {
            visca_ = std::make_unique<vz::test_support::PtyViscaHead>(",baud=38400");
            path = visca_->path();
        } else {
            pelco_ = std::make_unique<vz::test_support::PtyPelcoHead>();
            path = pelco_->path();
        }
        std::filesystem::remove(port_);
        std::filesystem::create_symlink(path, port_);
    }

    Dialect dialect_;
    std::string port_;
    std::string parameters_;
    std::unique_ptr<vz::test_support::PtyViscaHead> visca_;
    std::unique_ptr<vz::test_support::PtyPelcoHead> pelco_;
};

class StopIsFinal : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        head_ = std::make_unique<Head>(GetParam().dialect, dir_.file("ttyCAM"), hostParameters());
        ASSERT_TRUE(head_->ready());
        head_->camera().setFaults(headFaults());
        if (GetParam().path == Path::Library) {
            setenv("VZCAM_PROFILE_DIR", dir_.path().c_str(), 1);
            setenv("VZCAM_COM1", head_->setting().c_str(), 1);
            setenv("VZCAM_VIDEO", "sim", 1);
            camera_ = std::make_unique<CameraHandle>("COM1");
        } else {
            server_ = std::make_unique<ServerProcess>(
                std::vector<std::string>{"--camera", head_->setting(), "--reopen-interval", "0.3"});
            ASSERT_TRUE(server_->started()) << server_->log();
            camera_ = std::make_unique<CameraHandle>(server_->cameraName());
        }
        ASSERT_EQ(camera_->openResult(), VZERR_OK);
    }
    void TearDown() override {
        camera_.reset();
        if (server_) {
            if (HasFailure()) std::cerr << server_->log();
            server_.reset();
        }
        vz::platform::stopAllTimers();
    }

    // How the head answers, from before the open on.
    virtual vz::sim::SimFaults headFaults() const { return {}; }
    virtual std::string hostParameters() const { return ""; }

    int16_t handle() const { return camera_->handle(); }
    Head& head() { return *head_; }
    std::string where() { return server_ ? "\nserver log:\n" + server_->log() : std::string(); }

    // Nothing that moves the head reached it from mark on, over the window.
    void expectNoMotionFrom(size_t mark, std::chrono::milliseconds window) {
        std::this_thread::sleep_for(window);
        for (const TranscriptEntry& e : head().hostPacketsFrom(mark)) {
            EXPECT_FALSE(head().moves(e.bytes))
                << "moved after it should not have: " << hexBytes(e.bytes) << "\n"
                << head().listing(0);
        }
    }

    // After the stop: nothing moved the head over the window, and it stands
    // where the stop found it. Returns where that is.
    vz::sim::SimPose expectItStaysAfter(size_t afterStop) {
        const vz::sim::SimPose atStop = head().camera().pose();
        expectNoMotionFrom(afterStop, 1500ms);
        const vz::sim::SimPose later = head().camera().pose();
        EXPECT_EQ(later.pan, atStop.pan) << head().listing(0);
        EXPECT_EQ(later.tilt, atStop.tilt) << head().listing(0);
        return later;
    }

    // Sends the control and returns the transcript mark just after the
    // stop packet it put on the line.
    size_t stopAndFindIt(int16_t control = VZCTRL_STOP) {
        const size_t before = head().mark();
        EXPECT_EQ(VZCONTROL(handle(), control), VZERR_OK);
        const auto stop =
            head().waitFor(before, [this](const std::string& p) { return head().isStop(p); });
        EXPECT_TRUE(stop.has_value()) << "no stop on the line\n" << head().listing(0) << where();
        const auto entries = head().transcript().entries();
        for (size_t i = before; i < entries.size(); ++i) {
            if (entries[i].fromHost && head().isStop(entries[i].bytes)) return i + 1;
        }
        return entries.size();
    }

    TempDir dir_;
    std::unique_ptr<Head> head_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<CameraHandle> camera_;
};

// A move, then a stop 100 to 300 ms later: the stop is the last thing of
// the move on the line, and the head stays where the stop found it, short
// of the target. Each round starts where the last one stopped.
TEST_P(StopIsFinal, AStopAfterAMoveLeavesTheHeadWhereItFoundIt) {
    for (const auto delay : {100ms, 200ms, 300ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms");
        CameraPosition target{400, 150, 0};
        ASSERT_EQ(VZSETCAMERAPOS(handle(), &target), VZERR_OK);
        std::this_thread::sleep_for(delay);
        const vz::sim::SimPose later = expectItStaysAfter(stopAndFindIt());
        EXPECT_LT(later.pan, 1170) << "the head finished the cancelled move";
    }
}

// Recall a preset twice, then drive up with the pad within 0.1 s and let it
// go 0.6 s later: after the release the head stays, instead of driving back
// to the preset. The same after a move to where the head is.
TEST_P(StopIsFinal, ADriveAfterAPresetRecallIsNotFollowedByThePreset) {
    CameraPreset preset{300, -100, 0, "three"};
    ASSERT_EQ(VZSETPRESET(handle(), &preset, 3), VZERR_OK);
    for (const bool toPreset : {true, false}) {
        SCOPED_TRACE(toPreset ? "preset" : "current position");
        if (toPreset) {
            ASSERT_EQ(VZMOVEPRESET(handle(), 3), VZERR_OK);
            std::this_thread::sleep_for(50ms);
            ASSERT_EQ(VZMOVEPRESET(handle(), 3), VZERR_OK);
        } else {
            CameraPosition here{};
            ASSERT_EQ(VZGETCAMERAPOS(handle(), &here), VZERR_OK);
            ASSERT_EQ(VZSETCAMERAPOS(handle(), &here), VZERR_OK);
        }
        std::this_thread::sleep_for(80ms);
        ASSERT_EQ(VZCONTROL(handle(), VZCTRL_TILTUP), VZERR_OK);
        std::this_thread::sleep_for(600ms);
        expectItStaysAfter(stopAndFindIt());
    }
}

// A move asked while the head does not answer fails; once the head answers
// again the move is not carried out.
TEST_P(StopIsFinal, AMoveThatFailedIsNotCarriedOutLater) {
    const vz::sim::SimPose before = head().camera().pose();
    vz::sim::SimFaults silent;
    silent.silent = true;
    head().camera().setFaults(silent);
    const size_t mark = head().mark();
    CameraPosition target{300, 100, 0};
    ASSERT_EQ(VZSETCAMERAPOS(handle(), &target), VZERR_OK);
    std::this_thread::sleep_for(2500ms);  // the move's status reads go unanswered
    head().camera().setFaults({});
    expectNoMotionFrom(mark, 2000ms);
    const vz::sim::SimPose after = head().camera().pose();
    EXPECT_EQ(after.pan, before.pan) << head().listing(mark);
    EXPECT_EQ(after.tilt, before.tilt) << head().listing(mark);
}

// A drive runs when the head's link goes away; the head comes back on the
// same port, still driving (as a head does on its last command): the first
// command it is sent after the open is a stop, and the drive is not
// resumed.
TEST_P(StopIsFinal, AHeadThatComesBackAfterALossIsStoppedFirst) {
    ASSERT_EQ(VZCONTROL(handle(), VZCTRL_PANLEFT), VZERR_OK);
    std::this_thread::sleep_for(300ms);
    head().vanish();
    CameraPosition position{};
    VZGETCAMERAPOS(handle(), &position);  // finds the link gone
    std::this_thread::sleep_for(1000ms);
    head().replace();
    ASSERT_TRUE(head().ready());
    ASSERT_TRUE(head().camera().answer("PANLEFT").has_value());
    // The library opens the link again when a call finds it broken; the
    // server at its reopen interval.
    const auto stop = [&] {
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            VzHandleState(handle());
            VZGETCAMERAPOS(handle(), &position);
            for (const TranscriptEntry& e : head().hostPacketsFrom(0)) {
                if (head().isStop(e.bytes)) return true;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
    }();
    ASSERT_TRUE(stop) << "no stop reached the head that came back\n"
                      << head().listing(0) << where();
    expectNoMotionFrom(0, 1000ms);
    EXPECT_EQ(head().camera().status() & (vz::sim::SIM_STATUS_PAN_MOVING), 0) << head().listing(0);
}

// Heads that answer as little as real ones: a VISCA head that answers only
// ACKs, completions and errors (no inquiry at all), a Pelco-D receiver that
// never sends a byte. Each is opened, driven to a target and stopped, through
// the library and through vzcamd.
class LittleAnsweringHeads : public StopIsFinal {
  protected:
    vz::sim::SimFaults headFaults() const override {
        vz::sim::SimFaults faults;
        if (GetParam().dialect == Dialect::Visca) {
            faults.noInquiry = true;
        } else {
            faults.writeOnly = true;
        }
        return faults;
    }
    // The write-only estimate times a move from an unknown start as the
    // whole range: a fast nominal rate keeps the test short.
    std::string hostParameters() const override {
        return GetParam().dialect == Dialect::PelcoD ? ",rate=1000" : "";
    }
};

TEST_P(LittleAnsweringHeads, AreOpenedDrivenAndStopped) {
    CameraPosition target{100, 50, 64};
    ASSERT_EQ(VZSETCAMERAPOS(handle(), &target), VZERR_OK);
    // Caller (100, 50, 64) is device (780, 361, 64).
    const auto deadline = Clock::now() + 15s;
    vz::sim::SimPose pose = head().camera().pose();
    while (Clock::now() < deadline && !(pose.pan == 780 && pose.tilt == 361 && pose.zoom == 64)) {
        std::this_thread::sleep_for(50ms);
        pose = head().camera().pose();
    }
    EXPECT_EQ(pose.pan, 780) << head().listing(0) << where();
    EXPECT_EQ(pose.tilt, 361) << head().listing(0);
    EXPECT_EQ(pose.zoom, 64) << head().listing(0);

    CameraPosition far{-400, -150, 0};
    ASSERT_EQ(VZSETCAMERAPOS(handle(), &far), VZERR_OK);
    std::this_thread::sleep_for(300ms);
    const vz::sim::SimPose later = expectItStaysAfter(stopAndFindIt());
    EXPECT_GT(later.pan, 130) << "the head finished the stopped move";
}

INSTANTIATE_TEST_SUITE_P(
    Heads, LittleAnsweringHeads,
    ::testing::Values(Param{Dialect::Visca, Path::Library}, Param{Dialect::Visca, Path::Server},
                      Param{Dialect::PelcoD, Path::Library}, Param{Dialect::PelcoD, Path::Server}),
    [](const ::testing::TestParamInfo<Param>& info) {
        return std::string(info.param.dialect == Dialect::Visca ? "ViscaWithoutInquiries"
                                                                : "PelcoDWriteOnly") +
               (info.param.path == Path::Library ? "Library" : "Server");
    });

// The page's pad through vzcamd: recall a preset twice, hold the pad up
// within 0.1 s and let it go 0.6 s later; after the release nothing of the
// recall goes out.
class StopIsFinalOnThePage : public ::testing::TestWithParam<Dialect> {};

TEST_P(StopIsFinalOnThePage, ThePadAfterAPresetRecallEndsTheRecall) {
    TempDir dir;
    Head head(GetParam(), dir.file("ttyCAM"));
    ASSERT_TRUE(head.ready());
    const std::string users = dir.file("users");
    std::ofstream(users) << "olga olga-pass-1 Operator\n";
    ASSERT_EQ(chmod(users.c_str(), 0600), 0);
    ServerProcess server(
        {"--camera", head.setting(), "--http-listen", "127.0.0.1:0", "--users", users});
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    {
        CameraHandle camera(server.cameraName());
        ASSERT_EQ(camera.openResult(), VZERR_OK);
        CameraPreset preset{300, -100, 0, "three"};
        ASSERT_EQ(VZSETPRESET(camera.handle(), &preset, 3), VZERR_OK);
    }
    const PageSession page(server.httpPort(), "olga", "olga-pass-1");
    ASSERT_TRUE(page.signedIn()) << server.log();
    ASSERT_EQ(page.post("/api/presets/recall", "{\"index\":2}").status, 200) << server.log();
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(page.post("/api/presets/recall", "{\"index\":2}").status, 200) << server.log();
    std::this_thread::sleep_for(80ms);
    ASSERT_EQ(page.post("/api/move", "{\"tilt\":1}").status, 200) << server.log();
    std::this_thread::sleep_for(600ms);
    const size_t before = head.mark();
    ASSERT_EQ(page.post("/api/stop", "{}").status, 200) << server.log();
    const auto stop = head.waitFor(before, [&](const std::string& p) { return head.isStop(p); });
    ASSERT_TRUE(stop.has_value()) << head.listing(0);
    const vz::sim::SimPose atStop = head.camera().pose();
    std::this_thread::sleep_for(1500ms);
    for (const TranscriptEntry& e : head.hostPacketsFrom(before)) {
        EXPECT_FALSE(e.at > stop->at && head.moves(e.bytes))
            << "moved after the release: " << hexBytes(e.bytes) << "\n"
            << head.listing(0);
    }
    EXPECT_EQ(head.camera().pose().pan, atStop.pan);
    EXPECT_EQ(head.camera().pose().tilt, atStop.tilt);
}

INSTANTIATE_TEST_SUITE_P(Heads, StopIsFinalOnThePage,
                         ::testing::Values(Dialect::Visca, Dialect::PelcoD),
                         [](const ::testing::TestParamInfo<Dialect>& info) {
                             return std::string(info.param == Dialect::Visca ? "Visca" : "PelcoD");
                         });

INSTANTIATE_TEST_SUITE_P(
    Heads, StopIsFinal,
    ::testing::Values(Param{Dialect::Visca, Path::Library}, Param{Dialect::Visca, Path::Server},
                      Param{Dialect::PelcoD, Path::Library}, Param{Dialect::PelcoD, Path::Server}),
    [](const ::testing::TestParamInfo<Param>& info) {
        return std::string(info.param.dialect == Dialect::Visca ? "Visca" : "PelcoD") +
               (info.param.path == Path::Library ? "Library" : "Server");
    });

}  // namespace
