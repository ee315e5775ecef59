// The status carries the camera's device units, as the camera gave them, and
// the centred units vzcam shows, as the library converts them.
#include "vzcamd/web/status_json.h"

#include <gtest/gtest.h>

#include "interface/position_units.h"

namespace {

using nlohmann::json;
using vzcamd::PAN_UNITS_MAX;
using vzcamd::TILT_UNITS_MAX;
using vzcamd::ZOOM_UNITS_MAX;

// Pan sweeps every value; tilt and zoom run alongside, wrapping, so that
// each of theirs comes up too.
TEST(StatusJson, EveryDeviceValueReadsBackThroughTheText) {
    vzcamd::CameraStatus status;
    status.hasCameraLink = true;
    status.answers = true;
    for (int pan = 0; pan <= PAN_UNITS_MAX; ++pan) {
        const int16_t tilt = static_cast<int16_t>(pan % (TILT_UNITS_MAX + 1));
        const int16_t zoom = static_cast<int16_t>(pan % (ZOOM_UNITS_MAX + 1));
        status.position = CameraPosition{static_cast<int16_t>(pan), tilt, zoom};
        status.presets[3] =
            CameraPreset{static_cast<int16_t>(PAN_UNITS_MAX - pan), tilt, zoom, "x"};
        const json read = json::parse(vzcamd::web::statusJson(status, 0, "").dump());
        ASSERT_EQ(read["position"], json({{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}}));
        ASSERT_EQ(read["presets"][3]["pan"], PAN_UNITS_MAX - pan);
        ASSERT_EQ(read["presets"][3]["tilt"], tilt);
        ASSERT_EQ(read["presets"][3]["zoom"], zoom);
    }
    const json limits = vzcamd::web::statusJson(status, 0, "")["limits"];
    EXPECT_EQ(limits, json({{"pan", 1300}, {"tilt", 578}, {"zoom", 128}}));
}

// Every device value reads as vzcam reads it: the centred position and the
// presets' centred values agree with the library's own conversion.
TEST(StatusJson, CentredUnitsAreTheLibrarysOnEveryDeviceValue) {
    vzcamd::CameraStatus status;
    status.hasCameraLink = true;
    status.answers = true;
    for (int pan = 0; pan <= PAN_UNITS_MAX; ++pan) {
        const int16_t tilt = static_cast<int16_t>(pan % (TILT_UNITS_MAX + 1));
        const int16_t zoom = static_cast<int16_t>(pan % (ZOOM_UNITS_MAX + 1));
        status.position = CameraPosition{static_cast<int16_t>(pan), tilt, zoom};
        status.presets[5] =
            CameraPreset{tilt, static_cast<int16_t>(pan % (TILT_UNITS_MAX + 1)), zoom, "x"};
        const json read = json::parse(vzcamd::web::statusJson(status, 0, "").dump());
        const json want = {{"pan", vz::panToCaller(static_cast<int16_t>(pan))},
                           {"tilt", vz::tiltToCaller(tilt)},
                           {"zoom", zoom}};
        ASSERT_EQ(read["centred"]["position"], want) << pan;
        ASSERT_EQ(read["presets"][5]["centred"]["pan"], vz::panToCaller(tilt)) << pan;
        ASSERT_EQ(read["presets"][5]["centred"]["tilt"], vz::tiltToCaller(tilt)) << pan;
    }
    const json read = vzcamd::web::statusJson(status, 0, "");
    EXPECT_EQ(read["centred"]["limits"],
              json({{"pan", {-500, 500}}, {"tilt", {-200, 200}}, {"zoom", {0, 128}}}));
    status.hasCameraLink = false;
    EXPECT_TRUE(vzcamd::web::statusJson(status, 0, "")["centred"]["position"].is_null());
}

// A preset record as a fresh profile holds it, or as a removal leaves it,
// reads as not stored; one stored without a name, or named at either
// place, reads as stored.
TEST(StatusJson, APresetSaysWhetherItWasStored) {
    struct Case {
        CameraPreset preset;
        bool stored;
    };
    const Case cases[] = {
        {{650, 289, 64, ""}, false}, {{650, 289, 64, "door"}, true}, {{651, 289, 64, ""}, true},
        {{650, 288, 64, ""}, true},  {{650, 289, 0, ""}, true},      {{0, 0, 0, ""}, false},
        {{0, 0, 0, "corner"}, true}, {{0, 0, 1, ""}, true},
    };
    vzcamd::CameraStatus status;
    for (const Case& c : cases) {
        status.presets[2] = c.preset;
        const int pan = c.preset.pan;
        EXPECT_EQ(vzcamd::web::statusJson(status, 0, "")["presets"][2]["stored"], c.stored)
            << pan << " " << c.preset.name;
    }
}

}  // namespace
