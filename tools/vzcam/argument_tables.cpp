#include "vzcam/argument_tables.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vzcam_cli {
namespace {

// Searched in both directions, by name and by code. A new row needs controlNameCount raised with
// it, or the table does not compile; a count above the number of rows would leave null names,
// which the string_view conversion in controlCodeByName cannot take.
constexpr ControlName controlNameTable[controlNameCount] = {
    {"reset", VZCTRL_RESET},
    {"home", VZCTRL_HOME},
    {"pan-right", VZCTRL_PANRIGHT},
    {"pan-left", VZCTRL_PANLEFT},
    {"tilt-up", VZCTRL_TILTUP},
    {"tilt-down", VZCTRL_TILTDOWN},
    {"stop", VZCTRL_STOP},
    {"zoom-wide", VZCTRL_ZOOMWIDE},
    {"zoom-tele", VZCTRL_ZOOMTELE},
    {"zoom-stop", VZCTRL_ZOOMSTOP},
    {"focus-auto", VZCTRL_FOCUSAUTO},
    {"focus-manual", VZCTRL_FOCUSMANUAL},
    {"focus-near", VZCTRL_FOCUSNEAR},
    {"focus-far", VZCTRL_FOCUSFAR},
    {"power-on", VZCTRL_POWERON},
    {"power-off", VZCTRL_POWEROFF},
};

// The library passes a speed to the camera as it stands; the camera moves
// at its slowest below 10 and its fastest above 1000, so a value outside
// that range is a mistake (a speed of -5 crawls). The camera takes no zoom
// speed: the library only stores it. Shutter values other than 0..2 select
// no shutter mode at all.
constexpr OptionField optionFieldTable[optionFieldCount] = {
    {"PanSpeed", &CameraOptions::panSpeed, false, 10, 1000, "the camera's speeds"},
    {"TiltSpeed", &CameraOptions::tiltSpeed, false, 10, 1000, "the camera's speeds"},
    {"ZoomSpeed", &CameraOptions::zoomSpeed, false, INT16_MIN, INT16_MAX,
     "stored only: the camera takes no zoom speed"},
    {"ShutterSpeed", &CameraOptions::shutterSpeed, false, 0, 2, "0 program, 1 1/60 s, 2 1/100 s"},
    {"AutoFocus", &CameraOptions::autoFocus, true, 0, 1, "a flag"},
    {"LightAdjust", &CameraOptions::lightAdjust, true, 0, 1, "a flag"},
    {"AutoWhiteBalance", &CameraOptions::autoWhiteBalance, true, 0, 1, "a flag"},
    {"WideConverter", &CameraOptions::wideConverter, true, 0, 1, "a flag"},
};

bool equalNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 127 can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The whole of text as a decimal integer.
std::optional<long> wholeInteger(std::string_view text) {
    long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars reads a minus sign but no plus sign, so a leading plus is dropped here.
    if (first != last && *first == '+') ++first;
    auto [end, error] = std::from_chars(first, last, value);
    // Refuses overflow, trailing characters and text without digits: "12x" stops at the x with end
    // short of last, and "+" leaves nothing to read.
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

}  // namespace

const ControlName* controlNames() {
    return controlNameTable;
}

std::optional<int16_t> controlCodeByName(std::string_view name) {
    for (const ControlName& entry : controlNameTable) {
        if (equalNoCase(entry.name, name)) return entry.code;
    }
    return std::nullopt;
}

const char* controlNameByCode(int16_t code) {
    for (const ControlName& entry : controlNameTable) {
        if (entry.code == code) return entry.name;
    }
    // An unlisted code still gets a printable name, so callers need no null test.
    return "unknown";
}

const OptionField* optionFields() {
    return optionFieldTable;
}

std::optional<std::string> parseOptionAssignment(std::string_view text, OptionAssignment& out) {
    // The first equals sign splits the text, so "PanSpeed=1=2" has the value "1=2", which is then
    // refused as no number.
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return "option '" + std::string(text) + "' is not KEY=VALUE";
    }
    const std::string_view key = text.substr(0, equals);
    const std::string_view valueText = text.substr(equals + 1);
    int index = -1;
    for (int i = 0; i < optionFieldCount; ++i) {
        if (equalNoCase(optionFieldTable[i].key, key)) index = i;
    }
    if (index < 0) {
        // The refusal lists the accepted keys from the table itself, so a new row shows up in it
        // without a change here.
        std::string known;
        for (const OptionField& field : optionFieldTable) {
            known += known.empty() ? "" : ", ";
            known += field.key;
        }
        return "unknown option key '" + std::string(key) + "' (keys: " + known + ")";
    }
    // The words become 1 and 0 before the field's range is looked at, so "PanSpeed=TRUE" is read
    // as 1 and then refused as outside 10..1000.
    long value = 0;
    if (equalNoCase(valueText, "TRUE")) {
        value = 1;
    } else if (equalNoCase(valueText, "FALSE")) {
        value = 0;
    } else if (auto number = wholeInteger(valueText)) {
        value = *number;
    } else {
        return "option " + std::string(optionFieldTable[index].key) + ": value '" +
               std::string(valueText) + "' is not TRUE, FALSE or a number";
    }
    // Comes before the field's own range, so the message depends on how far off the value is:
    // PanSpeed=40000 is outside -32768..32767, while PanSpeed=5000 is outside 10..1000.
    if (value < INT16_MIN || value > INT16_MAX) {
        return "option " + std::string(optionFieldTable[index].key) + ": value " +
               std::to_string(value) + " is outside -32768..32767";
    }
    const OptionField& field = optionFieldTable[index];
    if (value < field.min || value > field.max) {
        // A flag's refusal quotes the text as typed and names the four accepted spellings, since a
        // numeric range would not mention TRUE and FALSE.
        if (field.flag) {
            return "option " + std::string(field.key) + ": value '" + std::string(valueText) +
                   "' is not TRUE, FALSE, 1 or 0";
        }
        return "option " + std::string(field.key) + ": value " + std::to_string(value) +
               " is outside " + std::to_string(field.min) + ".." + std::to_string(field.max) +
               " (" + field.rangeReason + ")";
    }
    out = {index, static_cast<int16_t>(value)};
    return std::nullopt;
}

std::optional<std::string> parseFrameSize(std::string_view text, int16_t& sizeIndex) {
    // A plain number is an index. "640x480" fails this test because the reader stops at the x, and
    // goes on to be split into width and height.
    if (auto index = wholeInteger(text)) {
        if (*index < 0 || *index >= VZ_FRAME_SIZE_COUNT) {
            return "size index " + std::to_string(*index) + " is outside 0..15";
        }
        sizeIndex = static_cast<int16_t>(*index);
        return std::nullopt;
    }
    const size_t cross = text.find_first_of("xX");
    if (cross != std::string_view::npos) {
        auto width = wholeInteger(text.substr(0, cross));
        auto height = wholeInteger(text.substr(cross + 1));
        if (width && height) {
            // Both sides have to match the same entry: 640x480 is found at index 15, as 40*16 by
            // 30*16, while 640x360 matches none and gets the message that shows the table's rule.
            for (int i = 0; i < VZ_FRAME_SIZE_COUNT; ++i) {
                if (VZ_FRAME_WIDTH(i) == *width && VZ_FRAME_HEIGHT(i) == *height) {
                    sizeIndex = static_cast<int16_t>(i);
                    return std::nullopt;
                }
            }
            return "size " + std::string(text) +
                   " is not in the size table (40x30, 80x60, ... 640x480: 40(i+1) x 30(i+1))";
        }
    }
    // Reached when there is no x or when a side of it is no whole number, as in "640x".
    return "size '" + std::string(text) + "' is neither an index 0..15 nor WIDTHxHEIGHT";
}

std::optional<std::string> parseFrameDepth(int bits, int16_t& depthIndex) {
    for (int i = 0; i < VZ_FRAME_DEPTH_COUNT; ++i) {
        if (VZ_FRAME_BITS(i) == bits) {
            depthIndex = static_cast<int16_t>(i);
            return std::nullopt;
        }
    }
    return "depth " + std::to_string(bits) + " is not 8, 16 or 24";
}

std::optional<std::string> parseFrameDepth(std::string_view bits, int16_t& depthIndex) {
    const auto value = wholeInteger(bits);
    // Checked before the cast to int: where long has 64 bits, 4294967304 would otherwise be cut
    // down to 8 and pass as a valid depth.
    if (!value || *value < INT_MIN || *value > INT_MAX) {
        return "depth must be 8, 16 or 24, not '" + std::string(bits) + "'";
    }
    return parseFrameDepth(static_cast<int>(*value), depthIndex);
}

std::optional<std::string> imageFileKindOf(std::string_view path, ImageFileKind& kind) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // The dot counts only after the last slash, so in "shots.png/frame" the directory's ending is
    // not taken for the file's.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view extension = path.substr(dot + 1);
        if (equalNoCase(extension, "png")) {
            kind = ImageFileKind::Png;
            return std::nullopt;
        }
        if (equalNoCase(extension, "bmp")) {
            kind = ImageFileKind::Bmp;
            return std::nullopt;
        }
        if (equalNoCase(extension, "raw")) {
            kind = ImageFileKind::Raw;
            return std::nullopt;
        }
    }
    return "output file '" + std::string(path) + "' does not end in .png, .bmp or .raw";
}

const char* imageFileKindName(ImageFileKind kind) {
    switch (kind) {
        case ImageFileKind::Png:
            return "png";
        case ImageFileKind::Bmp:
            return "bmp";
        case ImageFileKind::Raw:
            return "raw";
    }
    // The switch covers every enumerator; this return serves a value cast from outside the
    // enumeration.
    return "raw";
}

std::optional<std::string> parseNumberArgument(const NumberArgument& argument,
                                               std::string_view text, long& out) {
    const auto value = wholeInteger(text);
    if (!value) {
        return std::string(argument.name) + " must be a whole number from " +
               std::to_string(argument.min) + " to " + std::to_string(argument.max) + ", not '" +
               std::string(text) + "'";
    }
    if (*value < argument.min || *value > argument.max) {
        return std::string(argument.name) + " " + std::to_string(*value) + " is outside " +
               std::to_string(argument.min) + ".." + std::to_string(argument.max);
    }
    out = *value;
    return std::nullopt;
}

std::optional<std::string> parseSeconds(const char* name, std::string_view text, double min,
                                        double max, double& out) {
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    // The range is put into words first because the single refusal below needs it; %g drops
    // trailing zeros, so 0.5 and 30 print as "0.5 to 30".
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", min, max);
    // Written as a negated in-range test because from_chars accepts "nan", and a NaN would slip
    // through value < min || value > max.
    if (first == last || error != std::errc() || end != last || !(value >= min && value <= max)) {
        return std::string(name) + " must be a number of seconds from " + range + ", not '" +
               std::string(text) + "'";
    }
    out = value;
    return std::nullopt;
}

namespace {

std::optional<std::string> parseThree(const std::vector<std::string>& words,
                                      const NumberArgument* const (&axes)[3], CameraPosition& out) {
    // The numbers are gathered here and copied to out together, so a bad third word does not leave
    // out half changed. The casts lose nothing: the widest axis range passed in is -1000..1000.
    long values[3] = {0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        if (i >= words.size()) return "three numbers are needed";
        if (auto problem = parseNumberArgument(*axes[i], words[i], values[i])) return problem;
    }
    out = {static_cast<int16_t>(values[0]), static_cast<int16_t>(values[1]),
           static_cast<int16_t>(values[2])};
    return std::nullopt;
}

int16_t clampedTo(const NumberArgument& axis, long value) {
    // The axis limits fit in 16 bits, so the clamped value does too.
    return static_cast<int16_t>(std::clamp(value, axis.min, axis.max));
}

}  // namespace

bool isWholeNumber(std::string_view text) {
    // Looks only at the form, one optional sign and then digits. A number too large for
    // wholeInteger, such as 99999999999999999999, still counts as a number here and is not
    // mistaken for a name.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::optional<std::string> parsePosition(const std::vector<std::string>& words,
                                         CameraPosition& out) {
    return parseThree(words, {&panArgument, &tiltArgument, &zoomArgument}, out);
}

std::optional<std::string> parsePositionChange(const std::vector<std::string>& words,
                                               CameraPosition& out) {
    return parseThree(words, {&panChangeArgument, &tiltChangeArgument, &zoomChangeArgument}, out);
}

CameraPosition shiftedPosition(const CameraPosition& current, const CameraPosition& change) {
    // The sum is formed in long, the type clampedTo takes. A pan of 450 changed by 100 gives 550
    // and is held at 500; a zoom of 10 changed by -20 is held at 0.
    return {clampedTo(panArgument, long{current.pan} + change.pan),
            clampedTo(tiltArgument, long{current.tilt} + change.tilt),
            clampedTo(zoomArgument, long{current.zoom} + change.zoom)};
}

std::optional<std::string> checkPosition(int pan, int tilt, int zoom) {
    // These limits repeat those of panArgument, tiltArgument and zoomArgument, so a change to one
    // set has to be made in the other.
    if (pan < -500 || pan > 500) return "pan " + std::to_string(pan) + " is outside -500..500";
    if (tilt < -200 || tilt > 200) {
        return "tilt " + std::to_string(tilt) + " is outside -200..200";
    }
    if (zoom < 0 || zoom > 128) return "zoom " + std::to_string(zoom) + " is outside 0..128";
    return std::nullopt;
}

std::optional<std::string> checkPresetNumber(int number) {
    if (number < 1 || number > VZ_PRESET_COUNT) {
        // The message spells the upper limit out, so it has to follow VZ_PRESET_COUNT when that
        // changes.
        return "preset " + std::to_string(number) + " is outside 1..8";
    }
    return std::nullopt;
}

std::optional<std::string> checkPresetName(std::string_view name) {
    // size() counts bytes, so a name with accented letters in UTF-8 reaches the limit with fewer
    // letters. An empty name passes.
    if (name.size() > VZ_PRESET_NAME_SIZE - 1) {
        return "preset name '" + std::string(name) + "' is longer than 30 characters";
    }
    // The settings profile separates a preset's fields with commas, so a
    // stored name ends at its first one.
    if (name.find(',') != std::string_view::npos) {
        return "preset name '" + std::string(name) +
               "' holds a comma, which the settings profile cannot store in a name";
    }
    return std::nullopt;
}

}  // namespace vzcam_cli
