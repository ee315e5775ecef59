// The camera's commands on the line protocol: one table, read by the driver
// that sends them and by the simulated camera that answers them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::devices {

enum class CameraCommand : uint8_t {
    Ping,  // no driver function: the open-time check that a camera answers
    Init2,
    GetStatus,
    GetPanPos,
    GetTiltPos,
    GetZoomPos,
    SetPanPos,
    SetTiltPos,
    SetZoomPos,
    SetPanSpeed,
    SetTiltSpeed,
    ShutPro,
    Shut60,
    Shut100,
    FocusAf,
    FocusManual,
    FocusNear,
    FocusFar,
    HoseiOn,
    HoseiOff,
    WhiteNormal,
    WhiteLock,
    Reset,
    Home,
    PanRight,
    PanLeft,
    TiltUp,
    TiltDown,
    Stop,
    ZoomWide,
    ZoomTele,
    ZoomStop,
    PowerOn,
    PowerOff,
};

struct CameraCommandInfo {
    std::string_view name;  // on the wire, upper case
    bool takesValue;        // one signed 16-bit value follows the name
};

// Indexed by CameraCommand.
inline constexpr std::array<CameraCommandInfo, 34> CAMERA_COMMANDS = {{
    {"PING", false},        {"INIT2", false},      {"GETSTATUS", false},   {"GETPANPOS", false},
    {"GETTILTPOS", false},  {"GETZOOMPOS", false}, {"SETPANPOS", true},    {"SETTILTPOS", true},
    {"SETZOOMPOS", true},   {"SETPANSPEED", true}, {"SETTILTSPEED", true}, {"SHUTPRO", false},
    {"SHUT60", false},      {"SHUT100", false},    {"FOCUSAF", false},     {"FOCUSMANUAL", false},
    {"FOCUSNEAR", false},   {"FOCUSFAR", false},   {"HOSEION", false},     {"HOSEIOFF", false},
    {"WHITENORMAL", false}, {"WHITELOCK", false},  {"RESET", false},       {"HOME", false},
    {"PANRIGHT", false},    {"PANLEFT", false},    {"TILTUP", false},      {"TILTDOWN", false},
    {"STOP", false},        {"ZOOMWIDE", false},   {"ZOOMTELE", false},    {"ZOOMSTOP", false},
    {"POWERON", false},     {"POWEROFF", false},
}};
static_assert(static_cast<size_t>(CameraCommand::PowerOff) + 1 == CAMERA_COMMANDS.size());

constexpr const CameraCommandInfo& commandInfo(CameraCommand command) {
    return CAMERA_COMMANDS[static_cast<size_t>(command)];
}

// The command of that name, or nothing for a name the camera does not know.
constexpr std::optional<CameraCommand> findCameraCommand(std::string_view name) {
    for (size_t i = 0; i < CAMERA_COMMANDS.size(); ++i) {
        if (CAMERA_COMMANDS[i].name == name) return static_cast<CameraCommand>(i);
    }
    return std::nullopt;
}

// The command as a line of the line protocol without the CR that ends it
// on the wire ("ZOOMSTOP", "SETPANPOS 650"): what the simulated heads of the
// other dialects hand the line protocol's model for what they are sent.
inline std::string commandText(CameraCommand command) {
    return std::string(commandInfo(command).name);
}
inline std::string commandText(CameraCommand command, int32_t value) {
    return commandText(command) + ' ' + std::to_string(value);
}

}  // namespace vz::devices
