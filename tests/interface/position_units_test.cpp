#include "interface/position_units.h"

#include <gtest/gtest.h>

namespace {

struct UnitCase {
    int16_t caller, device, back;
};

TEST(PositionUnits, PanWorkedValues) {
    const UnitCase cases[] = {{-500, 0, -500}, {-499, 1, -500}, {-1, 648, -2},   {0, 650, 0},
                              {1, 651, 0},     {10, 663, 10},   {250, 975, 250}, {500, 1300, 500}};
    for (const auto& c : cases) {
        EXPECT_EQ(vz::panToDevice(c.caller), c.device) << c.caller;
        EXPECT_EQ(vz::panToCaller(c.device), c.back) << c.caller;
    }
}

TEST(PositionUnits, TiltWorkedValues) {
    const UnitCase cases[] = {{-200, 0, -200}, {-100, 144, -101}, {-1, 287, -2},   {0, 289, 0},
                              {1, 290, 0},     {100, 433, 99},    {199, 576, 198}, {200, 578, 200}};
    for (const auto& c : cases) {
        EXPECT_EQ(vz::tiltToDevice(c.caller), c.device) << c.caller;
        EXPECT_EQ(vz::tiltToCaller(c.device), c.back) << c.caller;
    }
}

// Round trips return the caller's value for pan in steps of 10 and tilt at
// -200, 0, 200, and one less for every other value in range.
TEST(PositionUnits, RoundTripLosesAtMostOne) {
    for (int pan = -500; pan <= 500; ++pan) {
        int16_t back = vz::panToCaller(vz::panToDevice(static_cast<int16_t>(pan)));
        EXPECT_EQ(back, pan % 10 == 0 ? pan : pan - 1) << pan;
    }
    for (int tilt = -200; tilt <= 200; ++tilt) {
        int16_t back = vz::tiltToCaller(vz::tiltToDevice(static_cast<int16_t>(tilt)));
        bool exact = tilt == -200 || tilt == 0 || tilt == 200;
        EXPECT_EQ(back, exact ? tilt : tilt - 1) << tilt;
    }
}

// Outside the range the arithmetic is 16-bit: the sum wraps, the product is
// 32-bit, the quotient truncates toward zero and keeps its low 16 bits.
TEST(PositionUnits, SixteenBitArithmeticOutsideTheRange) {
    EXPECT_EQ(vz::panToDevice(32767), static_cast<int16_t>((-32269 * 650) / 500));
    EXPECT_EQ(vz::panToDevice(-600), -130);  // truncation toward zero
    EXPECT_EQ(vz::tiltToDevice(-201), -1);   // -289/200 truncates to -1
    EXPECT_EQ(vz::panToCaller(-1), -500);    // -500/650 truncates to 0
    EXPECT_EQ(vz::panToCaller(32767), static_cast<int16_t>(25205 - 500));
    EXPECT_EQ(vz::tiltToCaller(-32768), static_cast<int16_t>(-22676 - 200));
}

TEST(PositionUnits, RecordConversionLeavesZoomAndNameAlone) {
    CameraPreset p{1, 1, 40, "Door"};
    vz::toDeviceUnits(p);
    EXPECT_EQ(p.pan, 651);
    EXPECT_EQ(p.tilt, 290);
    EXPECT_EQ(p.zoom, 40);
    EXPECT_STREQ(p.name, "Door");
    vz::toCallerUnits(p);
    EXPECT_EQ(p.pan, 0);
    EXPECT_EQ(p.tilt, 0);
    EXPECT_EQ(p.zoom, 40);
}

}  // namespace
