// ONVIF's generic PTZ spaces and the camera's device units: pan -1..1 is
// 0..1300, tilt -1..1 is 0..578, zoom 0..1 is 0..128, each end exactly on
// an end and the centre of pan and tilt on 650 and 289. Translations
// (-1..1) use the positions' scale: 0.1 of pan is 65 units, of tilt 29, of
// zoom 13. Speeds are 0..1 of the camera's speed range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vzcamd::onvif {

inline constexpr const char* PAN_TILT_POSITION_SPACE =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
inline constexpr const char* ZOOM_POSITION_SPACE =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";
inline constexpr const char* PAN_TILT_TRANSLATION_SPACE =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
inline constexpr const char* ZOOM_TRANSLATION_SPACE =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace";
inline constexpr const char* PAN_TILT_VELOCITY_SPACE =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
inline constexpr const char* ZOOM_VELOCITY_SPACE =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
inline constexpr const char* PAN_TILT_SPEED_SPACE =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
inline constexpr const char* ZOOM_SPEED_SPACE =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace";

enum class Axis { pan, tilt, zoom };

// A normalised position to device units (clamped to the space first), and
// back.
int unitsFromPosition(Axis axis, double position);
double positionFromUnits(Axis axis, int units);
// A position as the answers write it: the shortest decimal that maps back
// to the same device unit ("0.3", never "0.30000000000000004"; the ends
// "-1", "0" and "1").
std::string positionText(Axis axis, int units);
// A normalised translation to a device-unit offset.
int unitsFromTranslation(Axis axis, double translation);

// xs:duration as ONVIF writes timeouts ("PT10S", "PT0.5S", "PT1M30S");
// milliseconds, or none when malformed or negative.
std::optional<int64_t> parseDurationMs(std::string_view text);
// Milliseconds as such a duration: "PT10S", "PT0.25S".
std::string durationText(int64_t ms);
// A decimal number as XML writes it; none when malformed or not finite.
std::optional<double> parseXmlNumber(std::string_view text);

}  // namespace vzcamd::onvif
