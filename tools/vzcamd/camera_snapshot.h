// What the server knows of its camera at one moment: the values every
// status reply is built from.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "include/vzcam.h"
#include "local/service/camera_service.h"

namespace vzcamd {

struct CameraSnapshot {
    bool hasCameraLink = false;  // the server's slot holds the camera link
    bool linkLost = false;       // held once, broke, and not opened again yet
    // The server's slot holds the capture device; without it, why not, in
    // words for the front ends' answers (control goes on without it).
    bool hasVideo = false;
    std::string noVideoReason;
    uint16_t statusWord = 0;    // the camera's status word; 0xFFFF: no answer
    CameraPosition position{};  // device units
    CameraOptions options{};
    // What the camera's driver carries out for it, as its last open found
    // the device; nothing without the camera link.
    vz::service::CameraCapabilities capabilities{};
    CameraPreset presets[VZ_PRESET_COUNT]{};  // device units, whole records
    std::chrono::steady_clock::time_point readAt{};
    std::chrono::steady_clock::time_point readBegunAt{};  // the reading's first question
    bool readWhileWatched = false;                        // a client was connected at the reading
};

constexpr uint16_t CAMERA_STATUS_UNUSABLE = vz::service::STATUS_UNUSABLE;
constexpr uint16_t CAMERA_STATUS_NO_ANSWER = vz::service::STATUS_NO_ANSWER;

}  // namespace vzcamd
