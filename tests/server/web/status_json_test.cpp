// The page's units are the camera's device units: every value the status
// writes, read back from its JSON text, is the value the camera gave.
#include "vzcamd/web/status_json.h"

#include <gtest/gtest.h>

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

}  // namespace
