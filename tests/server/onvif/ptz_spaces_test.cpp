// The mapping between ONVIF's generic spaces and device units, exact at the
// ends and in the middle, and the durations of continuous moves.
#include "vzcamd/onvif/ptz_spaces.h"

#include <gtest/gtest.h>

#include "vzcamd/camera_control.h"
#include "vzcamd/onvif/onvif_call.h"

namespace {

using namespace vzcamd::onvif;
using vzcamd::PAN_UNITS_MAX;
using vzcamd::TILT_UNITS_MAX;
using vzcamd::ZOOM_UNITS_MAX;

// Each row is checked in both directions, so it may only hold a position that falls exactly on a
// device unit. Pan and tilt run from -1 to 1, zoom from 0 to 1.
struct MappingCase {
    const char* name;
    Axis axis;
    double position;
    int units;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MappingCase. Without it a failure prints the row as raw bytes.
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

class Mapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(Mapping, BothWays) {
    const MappingCase& c = GetParam();
    // For panHalfRight, (0.5 + 1) / 2 * 1300 gives 975 units, and 975 / 1300 * 2 - 1 gives 0.5
    // again.
    EXPECT_EQ(unitsFromPosition(c.axis, c.position), c.units);
    EXPECT_DOUBLE_EQ(positionFromUnits(c.axis, c.units), c.position);
}

// The last argument turns a row's name into part of the test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, Mapping,
                         ::testing::Values(MappingCase{"panLeftEnd", Axis::pan, -1.0, 0},
                                           MappingCase{"panCentre", Axis::pan, 0.0, 650},
                                           MappingCase{"panRightEnd", Axis::pan, 1.0, 1300},
                                           MappingCase{"panHalfRight", Axis::pan, 0.5, 975},
                                           MappingCase{"tiltLowEnd", Axis::tilt, -1.0, 0},
                                           MappingCase{"tiltCentre", Axis::tilt, 0.0, 289},
                                           MappingCase{"tiltHighEnd", Axis::tilt, 1.0, 578},
                                           MappingCase{"zoomWide", Axis::zoom, 0.0, 0},
                                           MappingCase{"zoomMiddle", Axis::zoom, 0.5, 64},
                                           MappingCase{"zoomTele", Axis::zoom, 1.0, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every device value of each axis, written as a GetStatus or GetPresets
// answer writes it and read back as an AbsoluteMove reads it, is the value
// it was; and the position it stands for comes back from its units.
TEST(Mapping, EveryDeviceValueRoundTripsThroughItsText) {
    const struct {
        Axis axis;
        int max;
    } axes[] = {
        {Axis::pan, PAN_UNITS_MAX}, {Axis::tilt, TILT_UNITS_MAX}, {Axis::zoom, ZOOM_UNITS_MAX}};
    for (const auto& a : axes) {
        // The bound is inclusive: an axis has max + 1 values, for example 0 to 128 for zoom.
        for (int units = 0; units <= a.max; ++units) {
            const double position = positionFromUnits(a.axis, units);
            const std::optional<double> read = parseXmlNumber(numberText(position));
            ASSERT_TRUE(read) << numberText(position);
            // Exact equality, not EXPECT_DOUBLE_EQ: numberText must write enough digits for the
            // very same double to be read back.
            ASSERT_EQ(*read, position) << units;
            ASSERT_EQ(unitsFromPosition(a.axis, *read), units) << numberText(position);
            ASSERT_EQ(positionFromUnits(a.axis, unitsFromPosition(a.axis, position)), position);
        }
    }
    EXPECT_EQ(positionText(Axis::zoom, ZOOM_UNITS_MAX), "1");
    // 845 / 1300 * 2 - 1 is 0.3 in decimal arithmetic, and the text must show no binary rounding
    // tail.
    EXPECT_EQ(positionText(Axis::pan, 845), "0.3");
    EXPECT_EQ(positionText(Axis::pan, 650), "0");
    EXPECT_EQ(positionText(Axis::tilt, 0), "-1");
    // Every unit's text is short and maps back to it.
    for (const Axis axis : {Axis::pan, Axis::tilt, Axis::zoom}) {
        const int max = axis == Axis::pan ? PAN_UNITS_MAX
                                          : (axis == Axis::tilt ? TILT_UNITS_MAX : ZOOM_UNITS_MAX);
        for (int units = 0; units <= max; ++units) {
            const std::string text = positionText(axis, units);
            // Eight characters hold a sign, "0." and five decimals. Pan has the finest step of the
            // two signed axes, 2 / 1300 or about 0.0015, so rounding at the fifth decimal stays
            // far below half a step and still finds the same unit.
            ASSERT_LE(text.size(), 8u) << text;
            ASSERT_EQ(unitsFromPosition(axis, *parseXmlNumber(text)), units) << text;
        }
    }
    EXPECT_EQ(numberText(positionFromUnits(Axis::zoom, ZOOM_UNITS_MAX)), "1");
    EXPECT_EQ(numberText(positionFromUnits(Axis::zoom, 0)), "0");
    EXPECT_EQ(numberText(positionFromUnits(Axis::pan, 0)), "-1");
    EXPECT_EQ(numberText(positionFromUnits(Axis::tilt, TILT_UNITS_MAX)), "1");
}

TEST(Mapping, OutsideTheSpaceClampsAndTranslationsUseThePositionScale) {
    // 3.0 lies beyond the right end, so it gives the last pan unit. Zoom starts at 0, which puts
    // -1.0 below its space.
    EXPECT_EQ(unitsFromPosition(Axis::pan, 3.0), 1300);
    EXPECT_EQ(unitsFromPosition(Axis::zoom, -1.0), 0);
    // A translation is scaled but not offset: pan has 650 units per 1.0, so 0.1 gives 65, where
    // the position 0.1 would give 715. Negative results are kept, as for tilt.
    EXPECT_EQ(unitsFromTranslation(Axis::pan, 0.1), 65);
    EXPECT_EQ(unitsFromTranslation(Axis::tilt, -1.0), -289);
    EXPECT_EQ(unitsFromTranslation(Axis::zoom, 0.5), 64);
}

TEST(Duration, ParsesTimeouts) {
    EXPECT_EQ(parseDurationMs("PT10S"), 10000);
    EXPECT_EQ(parseDurationMs("PT0.5S"), 500);
    EXPECT_EQ(parseDurationMs("PT1M30S"), 90000);
    EXPECT_EQ(parseDurationMs("PT1H"), 3600000);
    EXPECT_EQ(parseDurationMs("P1D"), 86400000);
    EXPECT_EQ(parseDurationMs("P0DT0H0M2S"), 2000);
    // Years and months are accepted when they are zero; a nonzero one is refused below, as it has
    // no fixed length in milliseconds.
    EXPECT_EQ(parseDurationMs("P0Y0M0DT0.25S"), 250);
    EXPECT_FALSE(parseDurationMs("P1Y"));
    EXPECT_FALSE(parseDurationMs("P1M"));
    // Fields must come in descending order, and only the seconds may carry a fraction.
    EXPECT_FALSE(parseDurationMs("PT2S1M"));
    EXPECT_FALSE(parseDurationMs("PT1.5M"));
    // A T must be followed by at least one time field, even when the date part is complete.
    EXPECT_FALSE(parseDurationMs("P0DT"));
    EXPECT_FALSE(parseDurationMs("P"));
    EXPECT_FALSE(parseDurationMs("PT"));
    EXPECT_FALSE(parseDurationMs("PT-1S"));
    EXPECT_FALSE(parseDurationMs("10"));
}

}  // namespace
