// A camera without a capture device is still a camera: VZCAM_VIDEO=none, or
// a source whose device is not there, leaves every control of the local
// back end working on the simulated head, while each capture answers
// VZERR_VIDEOOPEN with the cause. A handle for pictures alone, and a source
// that is no source at all, still fail their open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "local/local_state.h"
#include "platform/library_lock.h"
#include "platform/timer.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using vz::test_support::eventually;

class WithoutVideoTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profileDir.path().c_str(), 1);
        setenv("VZCAM_COM1", "sim", 1);
    }
    void TearDown() override {
        if (handle >= 0) VZCLOSE(handle);
        vz::platform::stopAllTimers();
        {
            vz::platform::LibraryCall call;
            vz::resetLocalState();
        }
        unsetenv("VZCAM_COM1");
        unsetenv("VZCAM_VIDEO");
    }
    CameraPosition position() {
        CameraPosition p{};
        EXPECT_EQ(VZGETCAMERAPOS(handle, &p), VZERR_OK);
        return p;
    }
    vz::test_support::TempDir profileDir;
    int16_t handle = -1;
};

struct ControlCase {
    const char* name;
    std::function<int16_t(int16_t handle)> call;
};

// What a caller steers a camera with; each must answer as with pictures.
std::vector<ControlCase> controlCases() {
    return {
        {"move",
         [](int16_t h) -> int16_t {
             const CameraPosition target{400, 200, 20};
             return VZSETCAMERAPOS(h, &target);
         }},
        {"drive and stop",
         [](int16_t h) -> int16_t {
             const int16_t r = VZCONTROL(h, VZCTRL_PANRIGHT);
             return r != VZERR_OK ? r : VZCONTROL(h, VZCTRL_STOP);
         }},
        {"zoom",
         [](int16_t h) -> int16_t {
             const int16_t r = VZCONTROL(h, VZCTRL_ZOOMTELE);
             return r != VZERR_OK ? r : VZCONTROL(h, VZCTRL_ZOOMSTOP);
         }},
        {"focus", [](int16_t h) -> int16_t { return VZCONTROL(h, VZCTRL_FOCUSMANUAL); }},
        {"home", [](int16_t h) -> int16_t { return VZCONTROL(h, VZCTRL_HOME); }},
        {"options",
         [](int16_t h) -> int16_t {
             CameraOptions options{};
             if (const int16_t r = VZGETCAMERAOPT(h, &options); r != VZERR_OK) return r;
             options.autoFocus = 0;
             options.panSpeed = 700;
             if (const int16_t r = VZSETCAMERAOPT(h, &options); r != VZERR_OK) return r;
             CameraOptions back{};
             const int16_t r = VZGETCAMERAOPT(h, &back);
             return r != VZERR_OK                                 ? r
                    : back.autoFocus == 0 && back.panSpeed == 700 ? VZERR_OK
                                                                  : int16_t{-1};
         }},
        {"preset",
         [](int16_t h) -> int16_t {
             CameraPreset preset{300, 150, 10, "door"};
             if (const int16_t r = VZSETPRESET(h, &preset, 3); r != VZERR_OK) return r;
             CameraPreset all[VZ_PRESET_COUNT]{};
             if (const int16_t r = VZGETPRESET(h, all); r != VZERR_OK) return r;
             if (std::strcmp(all[2].name, "door") != 0) return int16_t{-1};
             return VZMOVEPRESET(h, 3);
         }},
        {"lock",
         [](int16_t h) -> int16_t {
             const int16_t r = VZLOCK(h, 1);
             return r != VZERR_OK ? r : VZLOCK(h, 0);
         }},
    };
}

TEST_P(WithoutVideoTest, TheCameraIsSteeredAndCapturesNameTheCause) {
    setenv("VZCAM_VIDEO", GetParam(), 1);
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_OK) << VzLastErrorDetail();
    EXPECT_EQ(VzHandleState(handle) & (VZSTATE_NO_VIDEO | VZSTATE_NO_CAMERA), VZSTATE_NO_VIDEO);
    for (const ControlCase& c : controlCases()) {
        EXPECT_EQ(c.call(handle), VZERR_OK) << c.name;
    }
    // The head carries the moves out: the last one, preset 3, arrives.
    EXPECT_TRUE(eventually(
        [&] {
            const CameraPosition p = position();
            return p.pan == 300 && p.tilt == 150 && p.zoom == 10;
        },
        std::chrono::seconds(10)));

    std::vector<uint8_t> frame(VZ_FRAME_BYTES(3, 2), 0x5A);
    const CaptureFormat format{3, 2, 0, 0};
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, frame.data()), VZERR_VIDEOOPEN);
    const std::string detail = VzLastErrorDetail();
    EXPECT_THAT(detail, HasSubstr(std::string(GetParam()) == "none" ? "VZCAM_VIDEO is none"
                                                                    : "does not start"));
    EXPECT_EQ(frame.front(), 0x5A) << "the buffer is left as it was";

    // A second handle of the same camera finds it so as well.
    int16_t second = -1;
    ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &second), VZERR_OK);
    EXPECT_EQ(VZCAPTUREVIDEO(second, &format, frame.data()), VZERR_VIDEOOPEN);
    EXPECT_FALSE(std::string(VzLastErrorDetail()).empty());
    EXPECT_EQ(VZCLOSE(second), VZERR_OK);
}

INSTANTIATE_TEST_SUITE_P(Sources, WithoutVideoTest,
                         ::testing::Values("none", "gst:v4l2src device=/dev/vzcam-no-such-video"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "none" ? "None" : "MissingDevice";
                         });

// Nothing to steer, or a setting to correct: the open fails as before.
TEST_F(WithoutVideoTest, PicturesAloneOrAMisspeltSourceFailTheOpen) {
    struct Case {
        const char* source;
        const char* name;  // VZOPEN's camera name; null: pictures alone
        const char* detail;
    };
    const Case cases[] = {
        {"none", nullptr, "VZCAM_VIDEO is none"},
        {"gst:v4l2src device=/dev/vzcam-no-such-video", "", "does not start"},
        {"webcam", "COM1", "not a capture source"},
    };
    for (const Case& c : cases) {
        setenv("VZCAM_VIDEO", c.source, 1);
        int16_t h = 77;
        EXPECT_EQ(VZOPEN(c.name, nullptr, 0, &h), VZERR_VIDEOOPEN) << c.source;
        EXPECT_EQ(h, 77);
        EXPECT_THAT(VzLastErrorDetail(), HasSubstr(c.detail)) << c.source;
    }
}

}  // namespace
