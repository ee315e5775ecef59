// What the server knows of its camera at one moment: the values every
// status reply is built from.
#pragma once

#include <cstdint>

#include "include/vzcam.h"

namespace vzcamd {

struct CameraSnapshot {
    bool hasCameraLink = false;  // the server's slot holds the camera link
    uint16_t statusWord = 0;     // the camera's status word; 0xFFFF: no answer
    CameraPosition position{};   // device units
    CameraOptions options{};
    CameraPreset presets[VZ_PRESET_COUNT]{};  // device units, whole records
};

// The camera's own status bits: 0x1000, the camera reports itself unusable.
constexpr uint16_t CAMERA_STATUS_UNUSABLE = 0x1000;
constexpr uint16_t CAMERA_STATUS_NO_ANSWER = 0xFFFF;

}  // namespace vzcamd
