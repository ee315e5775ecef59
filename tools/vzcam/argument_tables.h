// The words and values the command line accepts, checked before any camera
// is opened: control names, option keys and values, frame sizes and depths,
// output file kinds, position ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/vzcam.h"

namespace vzcam_cli {

struct ControlName {
    const char* name;
    int16_t code;
};

// The sixteen control names, in code order.
const ControlName* controlNames();
constexpr int controlNameCount = 16;
std::optional<int16_t> controlCodeByName(std::string_view name);
const char* controlNameByCode(int16_t code);

// The eight option fields under their profile spellings, with the values
// vzcam lets through: a flag is 0 or 1, the others a range.
struct OptionField {
    const char* key;
    int16_t CameraOptions::*field;
    bool flag;
    int16_t min;
    int16_t max;
    const char* rangeReason;  // why the range is what it is, for the refusal
};
const OptionField* optionFields();
constexpr int optionFieldCount = 8;

struct OptionAssignment {
    int fieldIndex;  // into optionFields()
    int16_t value;
};

// "KEY=VALUE", key compared without regard to case, value TRUE, FALSE or a
// number in the field's range. Returns a message on failure.
std::optional<std::string> parseOptionAssignment(std::string_view text, OptionAssignment& out);

// "INDEX" (0..15) or "WIDTHxHEIGHT" of the size table.
std::optional<std::string> parseFrameSize(std::string_view text, int16_t& sizeIndex);

// 8, 16 or 24 bits.
std::optional<std::string> parseFrameDepth(int bits, int16_t& depthIndex);
std::optional<std::string> parseFrameDepth(std::string_view bits, int16_t& depthIndex);

enum class ImageFileKind { Png, Bmp, Raw };
std::optional<std::string> imageFileKindOf(std::string_view path, ImageFileKind& kind);
const char* imageFileKindName(ImageFileKind kind);

// A whole-number argument and its range, for messages that say what was
// expected: "pan must be a whole number from -500 to 500, not 'abc'".
struct NumberArgument {
    const char* name;
    long min;
    long max;
};
constexpr NumberArgument panArgument{"pan", -500, 500};
constexpr NumberArgument tiltArgument{"tilt", -200, 200};
constexpr NumberArgument zoomArgument{"zoom", 0, 128};
constexpr NumberArgument presetArgument{"preset", 1, VZ_PRESET_COUNT};
constexpr NumberArgument moveSpeedArgument{"speed", 10, 1000};
// A change of position may cross the whole range of an axis.
constexpr NumberArgument panChangeArgument{"pan change", -1000, 1000};
constexpr NumberArgument tiltChangeArgument{"tilt change", -400, 400};
constexpr NumberArgument zoomChangeArgument{"zoom change", -128, 128};

// True when text is a whole number (so "go 3" names preset 3, not a name).
bool isWholeNumber(std::string_view text);

// The whole of text as a number of the argument's range. A text that is no
// whole number is refused with the range; one outside the range with
// "NAME VALUE is outside MIN..MAX".
std::optional<std::string> parseNumberArgument(const NumberArgument& argument,
                                               std::string_view text, long& out);

// A number of seconds in min..max, fractions allowed.
std::optional<std::string> parseSeconds(const char* name, std::string_view text, double min,
                                        double max, double& out);

// Caller-unit ranges of a position.
std::optional<std::string> checkPosition(int pan, int tilt, int zoom);

// PAN TILT ZOOM as given on the command line.
std::optional<std::string> parsePosition(const std::vector<std::string>& words,
                                         CameraPosition& out);
// DPAN DTILT DZOOM of move --by.
std::optional<std::string> parsePositionChange(const std::vector<std::string>& words,
                                               CameraPosition& out);

// current + change, each axis kept inside its range.
CameraPosition shiftedPosition(const CameraPosition& current, const CameraPosition& change);

std::optional<std::string> checkPresetNumber(int number);
std::optional<std::string> checkPresetName(std::string_view name);

}  // namespace vzcam_cli
