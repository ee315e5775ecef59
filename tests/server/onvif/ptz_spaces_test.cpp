// The mapping between ONVIF's generic spaces and device units, exact at the
// ends and in the middle, and the durations of continuous moves.
#include "ptz_spaces.h"

#include <gtest/gtest.h>

namespace {

using namespace vzcamd::onvif;

// One point of a scale: the position in the generic space and the device units it must equal in
// both directions.
struct MappingCase {
    const char* name;
    Axis axis;
    double position;
    int units;
};

// GoogleTest finds this by argument lookup and shows the name of a failing case instead of the
// bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

class Mapping : public ::testing::TestWithParam<MappingCase> {};

// The exact comparison back to a position works because the table holds only positions that fall
// on whole units.
TEST_P(Mapping, BothWays) {
    const MappingCase& c = GetParam();
    EXPECT_EQ(unitsFromPosition(c.axis, c.position), c.units);
    EXPECT_DOUBLE_EQ(positionFromUnits(c.axis, c.units), c.position);
}

// Pan spreads -1 to 1 over 0 to 1300, so 0.5 is 650 + 0.5 * 650 = 975. Tilt has its centre at 289
// in the same way, while zoom runs from 0 to 1 over 0 to 128 with no negative half.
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

// A position beyond the end gives the end: pan 3.0 is 1300. A translation is a signed distance
// without the centre offset, so pan 0.1 is 0.1 * 650 = 65 and tilt -1.0 is -289.
TEST(Mapping, OutsideTheSpaceClampsAndTranslationsUseThePositionScale) {
    EXPECT_EQ(unitsFromPosition(Axis::pan, 3.0), 1300);
    EXPECT_EQ(unitsFromPosition(Axis::zoom, -1.0), 0);
    EXPECT_EQ(unitsFromTranslation(Axis::pan, 0.1), 65);
    EXPECT_EQ(unitsFromTranslation(Axis::tilt, -1.0), -289);
    EXPECT_EQ(unitsFromTranslation(Axis::zoom, 0.5), 64);
}

// Parts add up: PT1M30S is 60000 + 30000 ms. Days, an empty time part, a negative value and a bare
// number are refused rather than read as zero.
TEST(Duration, ParsesTimeouts) {
    EXPECT_EQ(parseDurationMs("PT10S"), 10000);
    EXPECT_EQ(parseDurationMs("PT0.5S"), 500);
    EXPECT_EQ(parseDurationMs("PT1M30S"), 90000);
    EXPECT_EQ(parseDurationMs("PT1H"), 3600000);
    EXPECT_FALSE(parseDurationMs("P1D"));
    EXPECT_FALSE(parseDurationMs("PT"));
    EXPECT_FALSE(parseDurationMs("PT-1S"));
    EXPECT_FALSE(parseDurationMs("10"));
}

}  // namespace
