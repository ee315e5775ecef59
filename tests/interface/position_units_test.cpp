#include "interface/position_units.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct UnitCase {
    int16_t caller, device;
};

TEST(PositionUnits, PanWorkedValuesBothWays) {
    const UnitCase cases[] = {{-500, 0}, {-499, 1}, {-1, 648},  {0, 650},
                              {1, 651},  {10, 663}, {250, 975}, {500, 1300}};
    for (const auto& c : cases) {
        EXPECT_EQ(vz::panToDevice(c.caller), c.device) << c.caller;
        EXPECT_EQ(vz::panToCaller(c.device), c.caller) << c.caller;
    }
}

TEST(PositionUnits, TiltWorkedValuesBothWays) {
    const UnitCase cases[] = {{-200, 0}, {-100, 144}, {-1, 287},  {0, 289},
                              {1, 290},  {100, 433},  {199, 576}, {200, 578}};
    for (const auto& c : cases) {
        EXPECT_EQ(vz::tiltToDevice(c.caller), c.device) << c.caller;
        EXPECT_EQ(vz::tiltToCaller(c.device), c.caller) << c.caller;
    }
}

// A camera may stop between two device values a caller can ask for: it
// reads as the upper of the two.
TEST(PositionUnits, DeviceValuesNoCallerProducesReadAsTheNextOneUp) {
    const UnitCase pan[] = {{-503, -4}, {-496, 4}, {0, 649}, {500, 1299}};
    for (const auto& c : pan) {
        EXPECT_EQ(vz::panToCaller(c.device), c.caller) << c.device;
        EXPECT_GT(vz::panToDevice(c.caller), c.device) << c.device;
        EXPECT_LT(vz::panToDevice(static_cast<int16_t>(c.caller - 1)), c.device) << c.device;
    }
    const UnitCase tilt[] = {{-197, 3}, {0, 288}, {200, 577}};
    for (const auto& c : tilt) {
        EXPECT_EQ(vz::tiltToCaller(c.device), c.caller) << c.device;
        EXPECT_GT(vz::tiltToDevice(c.caller), c.device) << c.device;
        EXPECT_LT(vz::tiltToDevice(static_cast<int16_t>(c.caller - 1)), c.device) << c.device;
    }
}

// Every caller value of each axis reads back as written.
TEST(PositionUnits, RoundTripIsExactOverEveryCallerValue) {
    for (int pan = -500; pan <= 500; ++pan) {
        ASSERT_EQ(vz::panToCaller(vz::panToDevice(static_cast<int16_t>(pan))), pan);
    }
    for (int tilt = -200; tilt <= 200; ++tilt) {
        ASSERT_EQ(vz::tiltToCaller(vz::tiltToDevice(static_cast<int16_t>(tilt))), tilt);
    }
}

// Beyond the range, too, every value whose arithmetic does not wrap reads
// back as written; the values that do wrap are the 16-bit ones below.
TEST(PositionUnits, RoundTripIsExactWhereverNothingWraps) {
    struct AxisCase {
        const char* name;
        int offset, deviceSpan, callerSpan;
        int16_t (*toDevice)(int16_t);
        int16_t (*toCaller)(int16_t);
    };
    const AxisCase axes[] = {{"pan", 500, 650, 500, vz::panToDevice, vz::panToCaller},
                             {"tilt", 200, 289, 200, vz::tiltToDevice, vz::tiltToCaller}};
    constexpr int low = std::numeric_limits<int16_t>::min();
    constexpr int high = std::numeric_limits<int16_t>::max();
    for (const AxisCase& axis : axes) {
        int exact = 0;
        for (int c = low; c <= high; ++c) {
            const int sum = c + axis.offset;
            const long device = static_cast<long>(sum) * axis.deviceSpan / axis.callerSpan;
            if (sum > high || device < low || device > high) continue;
            ASSERT_EQ(axis.toCaller(axis.toDevice(static_cast<int16_t>(c))), c) << axis.name;
            ++exact;
        }
        // Nearly four fifths of all 16-bit values (pan) and about seven tenths (tilt).
        EXPECT_GT(exact, 45000) << axis.name;
    }
}

// Outside the range the arithmetic is 16-bit: the sum wraps, the product is
// 32-bit, the quotient keeps its low 16 bits.
TEST(PositionUnits, SixteenBitArithmeticOutsideTheRange) {
    EXPECT_EQ(vz::panToDevice(32767), static_cast<int16_t>((-32269 * 650) / 500));
    EXPECT_EQ(vz::panToDevice(-600), -130);  // truncation toward zero
    EXPECT_EQ(vz::tiltToDevice(-201), -1);   // -289/200 truncates to -1
    // Caller -501 is the one that writes device -1.
    EXPECT_EQ(vz::panToCaller(-1), -501);
    EXPECT_EQ(vz::panToCaller(32767), static_cast<int16_t>(25206 - 500));
    EXPECT_EQ(vz::panToCaller(-32768), -25706);
    EXPECT_EQ(vz::tiltToCaller(32767), static_cast<int16_t>(22677 - 200));
    EXPECT_EQ(vz::tiltToCaller(-32768), static_cast<int16_t>(-22677 - 200));
}

TEST(PositionUnits, RecordConversionLeavesZoomAndNameAlone) {
    CameraPreset p{1, 1, 40, "Door"};
    vz::toDeviceUnits(p);
    EXPECT_EQ(p.pan, 651);
    EXPECT_EQ(p.tilt, 290);
    EXPECT_EQ(p.zoom, 40);
    EXPECT_STREQ(p.name, "Door");
    vz::toCallerUnits(p);
    EXPECT_EQ(p.pan, 1);
    EXPECT_EQ(p.tilt, 1);
    EXPECT_EQ(p.zoom, 40);
}

}  // namespace
