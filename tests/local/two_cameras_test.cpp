// Two local cameras in one process through the camera service, each a
// camera of its own: its own link and dialect, its own simulated head, its
// own capture device and its own settings profile. What one is told never
// reaches the other, and closing one leaves the other running.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "local/service/camera_service.h"
#include "platform/timer.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace {

using vz::service::CameraConfig;
using vz::service::LocalCamera;
using vz::test_support::eventually;

// The service's readings are in device units; a head's own units may lose
// a step on the way there and back.
bool near(int16_t got, int16_t want) {
    return got >= want - 2 && got <= want + 2;
}

bool at(LocalCamera& camera, const CameraPosition& want) {
    const CameraPosition p = camera.read().position;
    return near(p.pan, want.pan) && near(p.tilt, want.tilt) && near(p.zoom, want.zoom);
}

class TwoCamerasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir.path().c_str(), 1);
        // What the default camera would use; a configured camera takes
        // none of it.
        setenv("VZCAM_COM1", "/dev/null/none", 1);
        setenv("VZCAM_VIDEO", "none", 1);
    }
    void TearDown() override {
        unsetenv("VZCAM_COM1");
        unsetenv("VZCAM_VIDEO");
    }

    std::string profileText(const std::string& name) const {
        std::ifstream in(profileDir.file(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    vz::test_support::TempDir profileDir;
};

// The steering tests run with the synthetic capture source and with none:
// a camera is steered whether or not there is a picture of it.
class TwoCamerasSteeredTest : public TwoCamerasTest,
                              public ::testing::WithParamInterface<const char*> {
  protected:
    std::string source() const { return GetParam(); }
};

TEST_P(TwoCamerasSteeredTest, ViscaAndPelcoDHeadsMoveAndKeepTheirOwnSettings) {
    LocalCamera left(CameraConfig{"sim:visca,baud=38400", source(), "LEFT.INI", "Left"});
    LocalCamera right(CameraConfig{"sim:pelco-d,baud=38400", source(), "RIGHT.INI", "Right"});
    ASSERT_EQ(left.open(), VZERR_OK);
    ASSERT_EQ(right.open(), VZERR_OK);
    ASSERT_TRUE(left.holdsCamera());
    ASSERT_TRUE(right.holdsCamera());

    // Options: each camera stores and saves its own, slow drives on the
    // right so that it is still on its way when the left one stops.
    CameraOptions leftOptions = left.readSettings().options;
    leftOptions.panSpeed = 300;
    leftOptions.autoFocus = 0;
    CameraOptions rightOptions = right.readSettings().options;
    rightOptions.panSpeed = 100;
    rightOptions.lightAdjust = 1;
    ASSERT_EQ(left.setOptions(leftOptions), VZERR_OK);
    ASSERT_EQ(right.setOptions(rightOptions), VZERR_OK);
    EXPECT_EQ(left.readSettings().options.panSpeed, 300);
    EXPECT_EQ(left.readSettings().options.autoFocus, 0);
    EXPECT_EQ(left.readSettings().options.lightAdjust, 0);
    EXPECT_EQ(right.readSettings().options.panSpeed, 100);
    EXPECT_EQ(right.readSettings().options.autoFocus, 1);
    EXPECT_EQ(right.readSettings().options.lightAdjust, 1);

    // Absolute moves, each head to its own target.
    const CameraPosition leftTarget{600, 260, 10};
    const CameraPosition rightTarget{700, 320, 20};
    ASSERT_EQ(left.setPosition(leftTarget), VZERR_OK);
    ASSERT_EQ(right.setPosition(rightTarget), VZERR_OK);
    EXPECT_TRUE(eventually([&] { return at(left, leftTarget) && at(right, rightTarget); }));
    EXPECT_TRUE(at(left, leftTarget));
    EXPECT_TRUE(at(right, rightTarget));

    // Presets: the same index holds each camera's own, and a move to it
    // goes there.
    CameraPreset leftPreset{580, 250, 15, "left one"};
    CameraPreset rightPreset{720, 330, 25, "right one"};
    ASSERT_EQ(left.setPreset(leftPreset, 0), VZERR_OK);
    ASSERT_EQ(right.setPreset(rightPreset, 0), VZERR_OK);
    EXPECT_STREQ(left.readSettings().presets[0].name, "left one");
    EXPECT_STREQ(right.readSettings().presets[0].name, "right one");
    ASSERT_EQ(left.movePreset(0), VZERR_OK);
    ASSERT_EQ(right.movePreset(0), VZERR_OK);
    const CameraPosition leftAtPreset{580, 250, 15};
    const CameraPosition rightAtPreset{720, 330, 25};
    EXPECT_TRUE(eventually([&] { return at(left, leftAtPreset) && at(right, rightAtPreset); }));

    // Drives both ways, then a stop of the left one alone: the right one
    // goes on until its own stop.
    ASSERT_EQ(left.control(VZCTRL_PANRIGHT), VZERR_OK);
    ASSERT_EQ(right.control(VZCTRL_PANLEFT), VZERR_OK);
    const int16_t leftFrom = left.read().position.pan;
    EXPECT_TRUE(eventually([&] { return left.read().position.pan > leftFrom + 20; }));
    ASSERT_EQ(left.control(VZCTRL_STOP), VZERR_OK);
    const int16_t leftStopped = left.read().position.pan;
    const int16_t rightAfterLeftStop = right.read().position.pan;
    EXPECT_TRUE(eventually([&] { return right.read().position.pan < rightAfterLeftStop - 20; }))
        << "the right camera stopped with the left one";
    EXPECT_EQ(left.read().position.pan, leftStopped) << "the left camera moved after its stop";
    ASSERT_EQ(right.control(VZCTRL_STOP), VZERR_OK);
    const int16_t rightStopped = right.read().position.pan;
    EXPECT_TRUE(eventually([&] { return right.read().position.pan == rightStopped; },
                           std::chrono::seconds(2)));
    EXPECT_LT(rightStopped, rightAtPreset.pan);

    // The settings went to each camera's own profile, and none to the
    // default camera's.
    const std::string leftFile = profileText("LEFT.INI");
    const std::string rightFile = profileText("RIGHT.INI");
    EXPECT_NE(leftFile.find("[Left]"), std::string::npos) << leftFile;
    EXPECT_NE(leftFile.find("PanSpeed=300"), std::string::npos) << leftFile;
    EXPECT_NE(leftFile.find("Preset1=580,250,15,left one"), std::string::npos) << leftFile;
    EXPECT_NE(rightFile.find("[Right]"), std::string::npos) << rightFile;
    EXPECT_NE(rightFile.find("PanSpeed=100"), std::string::npos) << rightFile;
    EXPECT_NE(rightFile.find("LightAdjust=TRUE"), std::string::npos) << rightFile;
    EXPECT_NE(rightFile.find("Preset1=720,330,25,right one"), std::string::npos) << rightFile;
    EXPECT_EQ(profileText("LUMAVEX.INI"), "");

    // A camera made again on a profile finds what it saved there.
    {
        LocalCamera again(CameraConfig{"sim:visca,baud=38400", source(), "LEFT.INI", "Left"});
        ASSERT_EQ(again.open(), VZERR_OK);
        EXPECT_EQ(again.readSettings().options.panSpeed, 300);
        EXPECT_STREQ(again.readSettings().presets[0].name, "left one");
    }

    // Closing the left camera leaves the right one running.
    left.release();
    EXPECT_FALSE(left.isOpen());
    const vz::service::LocalCameraReading reading = right.read();
    EXPECT_TRUE(reading.holdsCamera);
    EXPECT_NE(reading.statusWord, vz::service::STATUS_NO_ANSWER);
    EXPECT_FALSE(reading.linkBroken);
    const CameraPosition rightAgain{690, 300, 20};
    ASSERT_EQ(right.setPosition(rightAgain), VZERR_OK);
    EXPECT_TRUE(eventually([&] { return at(right, rightAgain); }));
    EXPECT_EQ(left.control(VZCTRL_STOP), VZERR_NOCAMERA);
}

// On real lines: each camera's packets go to its own head, and to no other.
TEST_P(TwoCamerasSteeredTest, EachCommandReachesItsOwnHeadAlone) {
    vz::test_support::PtyViscaHead viscaHead;
    vz::test_support::PtyPelcoHead pelcoHead;
    ASSERT_TRUE(viscaHead.ready());
    ASSERT_TRUE(pelcoHead.ready());
    LocalCamera visca(CameraConfig{viscaHead.setting(), source(), "VISCA.INI", "Head"});
    LocalCamera pelco(CameraConfig{pelcoHead.setting(), source(), "PELCO.INI", "Head"});
    ASSERT_EQ(visca.open(), VZERR_OK);
    ASSERT_EQ(pelco.open(), VZERR_OK);

    // VISCA: 8x 01 06 01 VV WW x y FF, x y the pan and tilt directions;
    // Pelco-D: FF addr cmd1 cmd2 data1 data2 sum.
    const auto viscaDrive = [](char pan, char tilt) {
        return [=](const std::string& p) {
            return p.size() == 9 && p.compare(1, 3, "\x01\x06\x01") == 0 && p[6] == pan &&
                   p[7] == tilt;
        };
    };
    const auto pelcoCommand = [](char cmd2, bool stop) {
        return [=](const std::string& p) {
            return p.size() == 7 && p[2] == 0 && p[3] == cmd2 &&
                   (!stop || (p[4] == 0 && p[5] == 0));
        };
    };
    const auto pelcoStop = pelcoCommand(0, true);
    const auto pelcoTiltUp = pelcoCommand(0x08, false);
    struct Step {
        const char* what;
        LocalCamera& camera;
        int16_t code;
        std::function<bool(const std::string&)> packet;
    };
    const Step steps[] = {
        {"VISCA stop", visca, VZCTRL_STOP, viscaDrive(3, 3)},
        {"Pelco-D stop", pelco, VZCTRL_STOP, pelcoStop},
        {"VISCA drive", visca, VZCTRL_PANLEFT, viscaDrive(1, 3)},
        {"Pelco-D drive", pelco, VZCTRL_TILTUP, pelcoTiltUp},
        {"VISCA stop", visca, VZCTRL_STOP, viscaDrive(3, 3)},
        {"Pelco-D stop", pelco, VZCTRL_STOP, pelcoStop},
    };
    // The open's frames to the Pelco-D head, which answers none of them,
    // are on its line before the reply to this read.
    EXPECT_NE(pelco.read().statusWord, vz::service::STATUS_NO_ANSWER);

    // Each command's one packet reaches its own head, and the other head
    // has seen nothing meanwhile: a stray packet on a line would come
    // before that line's next command and be counted with it.
    for (const Step& s : steps) {
        const bool toVisca = &s.camera == &visca;
        vz::sim::HeadTranscript& own = toVisca ? viscaHead.transcript() : pelcoHead.transcript();
        vz::sim::HeadTranscript& other = toVisca ? pelcoHead.transcript() : viscaHead.transcript();
        const size_t ownMark = own.size();
        const size_t otherMark = other.size();
        ASSERT_EQ(s.camera.control(s.code), VZERR_OK) << s.what;
        EXPECT_TRUE(eventually([&] { return !own.hostPacketsFrom(ownMark).empty(); },
                               std::chrono::seconds(2)))
            << s.what;
        const std::vector<vz::sim::TranscriptEntry> sent = own.hostPacketsFrom(ownMark);
        ASSERT_EQ(sent.size(), 1u) << s.what;
        EXPECT_TRUE(s.packet(sent[0].bytes)) << s.what;
        EXPECT_TRUE(other.hostPacketsFrom(otherMark).empty()) << s.what;
    }

    // Closing one camera leaves the other's link open and answering.
    visca.release();
    const size_t viscaMark = viscaHead.transcript().size();
    const size_t pelcoMark = pelcoHead.transcript().size();
    const vz::service::LocalCameraReading reading = pelco.read();
    EXPECT_NE(reading.statusWord, vz::service::STATUS_NO_ANSWER);
    EXPECT_FALSE(pelcoHead.transcript().hostPacketsFrom(pelcoMark).empty());
    const size_t beforeStop = pelcoHead.transcript().size();
    ASSERT_EQ(pelco.control(VZCTRL_STOP), VZERR_OK);
    EXPECT_TRUE(eventually([&] {
        const auto sent = pelcoHead.transcript().hostPacketsFrom(beforeStop);
        return sent.size() == 1 && pelcoStop(sent[0].bytes);
    }));
    EXPECT_TRUE(viscaHead.transcript().hostPacketsFrom(viscaMark).empty());
}

// A camera whose head is slow to answer holds up no other: the other's stop
// reaches its head while the slow head's question is still unanswered,
// where one turn for both links would keep it back until that answer.
TEST_P(TwoCamerasSteeredTest, ASlowHeadHoldsUpNoOtherCamerasStop) {
    vz::test_support::PtyViscaHead viscaHead(",baud=38400");
    vz::test_support::PtyPelcoHead pelcoHead(",baud=38400");
    ASSERT_TRUE(viscaHead.ready());
    ASSERT_TRUE(pelcoHead.ready());
    LocalCamera visca(CameraConfig{viscaHead.setting(), source(), "VISCA.INI", "Head"});
    LocalCamera pelco(CameraConfig{pelcoHead.setting(), source(), "PELCO.INI", "Head"});
    ASSERT_EQ(visca.open(), VZERR_OK);
    ASSERT_EQ(pelco.open(), VZERR_OK);
    EXPECT_NE(pelco.read().statusWord, vz::service::STATUS_NO_ANSWER);

    // Still within the reply time, so the question is answered, late.
    vz::sim::SimFaults slow;
    slow.slowMs = 450;
    viscaHead.camera().setFaults(slow);
    const size_t viscaMark = viscaHead.transcript().size();
    std::thread reader([&] { visca.read(); });
    const auto asked = viscaHead.firstHostPacketAfter(
        viscaMark, [](const std::string&) { return true; }, std::chrono::milliseconds(2000));
    const size_t pelcoMark = pelcoHead.transcript().size();
    const int16_t stopped = pelco.control(VZCTRL_STOP);
    EXPECT_TRUE(
        eventually([&] { return !pelcoHead.transcript().hostPacketsFrom(pelcoMark).empty(); },
                   std::chrono::seconds(2)));
    reader.join();
    ASSERT_TRUE(asked);
    ASSERT_EQ(stopped, VZERR_OK);

    std::optional<std::chrono::steady_clock::time_point> answeredAt;
    const std::vector<vz::sim::TranscriptEntry> line = viscaHead.transcript().entries();
    bool questionSeen = false;
    for (size_t i = viscaMark; i < line.size() && !answeredAt; ++i) {
        if (line[i].fromHost) questionSeen = true;
        if (!line[i].fromHost && questionSeen) answeredAt = line[i].at;
    }
    ASSERT_TRUE(answeredAt);
    const auto stopAt = pelcoHead.transcript().hostPacketsFrom(pelcoMark).front().at;
    EXPECT_LT(stopAt, *answeredAt) << "the stop waited for the other camera's answer";
}

// Each camera's capture device is its own: one without a source is steered
// without pictures while the other captures the view of its own head.
TEST_F(TwoCamerasTest, EachCameraHasItsOwnCaptureSource) {
    LocalCamera blind(CameraConfig{"sim:visca,baud=38400", "none", "BLIND.INI", "Cam"});
    LocalCamera seeing(CameraConfig{"sim:pelco-d,baud=38400", "sim", "SEEING.INI", "Cam"});
    ASSERT_EQ(blind.open(), VZERR_OK);
    EXPECT_TRUE(blind.holdsCamera());
    const vz::service::LocalCameraReading blindReading = blind.readSettings();
    EXPECT_FALSE(blindReading.hasVideo);
    EXPECT_EQ(blindReading.noVideoReason, "the capture source is none: no capture device");
    ASSERT_EQ(seeing.open(), VZERR_OK) << "$VZCAM_VIDEO is none, the camera's own source is not";
    EXPECT_TRUE(seeing.readSettings().hasVideo);

    const CaptureFormat format{3, 2, 0, 0};
    ASSERT_GT(LocalCamera::frameBytes(format), 0);
    std::vector<uint8_t> before(static_cast<size_t>(LocalCamera::frameBytes(format)));
    std::vector<uint8_t> after(before.size());
    EXPECT_EQ(blind.capture(format, before.data()), VZERR_VIDEOOPEN);
    const CameraPosition first{600, 280, 5};
    ASSERT_EQ(seeing.setPosition(first), VZERR_OK);
    ASSERT_TRUE(eventually([&] { return at(seeing, first); }));
    ASSERT_EQ(seeing.capture(format, before.data()), VZERR_OK);
    const CameraPosition second{700, 300, 15};
    ASSERT_EQ(seeing.setPosition(second), VZERR_OK);
    ASSERT_TRUE(eventually([&] { return at(seeing, second); }));
    ASSERT_EQ(seeing.capture(format, after.data()), VZERR_OK);
    EXPECT_NE(before, after) << "the scene does not follow the camera's own head";

    // A second seeing camera elsewhere shows another view.
    LocalCamera other(CameraConfig{"sim:visca,baud=38400", "sim", "OTHER.INI", "Cam"});
    ASSERT_EQ(other.open(), VZERR_OK);
    ASSERT_EQ(other.setPosition(first), VZERR_OK);
    ASSERT_TRUE(eventually([&] { return at(other, first); }));
    std::vector<uint8_t> elsewhere(before.size());
    ASSERT_EQ(other.capture(format, elsewhere.data()), VZERR_OK);
    ASSERT_EQ(seeing.capture(format, after.data()), VZERR_OK);
    EXPECT_NE(elsewhere, after);
}

INSTANTIATE_TEST_SUITE_P(Sources, TwoCamerasSteeredTest, ::testing::Values("sim", "none"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
