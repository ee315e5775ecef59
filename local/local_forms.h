// The local forms of the exported operations. The interface reaches them
// through localBackend (local/local_backend.cpp, fields documented in
// interface/camera_backend.h), on the default camera; the camera service
// (local/service/) calls them on its own camera, and the tests call them
// directly. Positions and presets are in device units; preset indexes are
// 0..7. Each returns 0 or a VZERR_ code. Each form without a camera acts on
// the default one (defaultLocalCamera()).
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "local/local_state.h"
#include "platform/library_lock.h"

namespace vz {

int16_t localOpen(LocalCameraCore& c, CameraSlot& slot, const char* cameraName, int16_t reserved)
    REQUIRES(platform::libraryMutex());
int16_t localRelease(LocalCameraCore& c, CameraSlot& slot) REQUIRES(platform::libraryMutex());
int16_t localControl(LocalCameraCore& c, CameraSlot& slot, int16_t controlCode)
    REQUIRES(platform::libraryMutex());
int16_t localGetOptions(LocalCameraCore& c, CameraSlot& slot, CameraOptions* options)
    REQUIRES(platform::libraryMutex());
int16_t localSetOptions(LocalCameraCore& c, CameraSlot& slot, const CameraOptions* options)
    REQUIRES(platform::libraryMutex());
int16_t localGetPresets(LocalCameraCore& c, CameraSlot& slot, CameraPreset* presets)
    REQUIRES(platform::libraryMutex());
int16_t localSetPreset(LocalCameraCore& c, CameraSlot& slot, const CameraPreset* preset,
                       int16_t presetIndex) REQUIRES(platform::libraryMutex());
int16_t localMovePreset(LocalCameraCore& c, CameraSlot& slot, int16_t presetIndex)
    REQUIRES(platform::libraryMutex());
int16_t localGetPosition(LocalCameraCore& c, CameraSlot& slot, CameraPosition* position)
    REQUIRES(platform::libraryMutex());
int16_t localSetPosition(LocalCameraCore& c, CameraSlot& slot, const CameraPosition* position)
    REQUIRES(platform::libraryMutex());
int16_t localLock(LocalCameraCore& c, CameraSlot& slot, int16_t lockFlag)
    REQUIRES(platform::libraryMutex());
int16_t localCaptureFrame(LocalCameraCore& c, CameraSlot& slot, const CaptureFormat* format,
                          void* frameBuffer) REQUIRES(platform::libraryMutex());

int16_t localOpen(CameraSlot& slot, const char* cameraName, int16_t reserved)
    REQUIRES(platform::libraryMutex());
int16_t localRelease(CameraSlot& slot) REQUIRES(platform::libraryMutex());
int16_t localControl(CameraSlot& slot, int16_t controlCode) REQUIRES(platform::libraryMutex());
int16_t localGetOptions(CameraSlot& slot, CameraOptions* options)
    REQUIRES(platform::libraryMutex());
int16_t localSetOptions(CameraSlot& slot, const CameraOptions* options)
    REQUIRES(platform::libraryMutex());
int16_t localGetPresets(CameraSlot& slot, CameraPreset* presets) REQUIRES(platform::libraryMutex());
int16_t localSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex)
    REQUIRES(platform::libraryMutex());
int16_t localMovePreset(CameraSlot& slot, int16_t presetIndex) REQUIRES(platform::libraryMutex());
int16_t localGetPosition(CameraSlot& slot, CameraPosition* position)
    REQUIRES(platform::libraryMutex());
int16_t localSetPosition(CameraSlot& slot, const CameraPosition* position)
    REQUIRES(platform::libraryMutex());
int16_t localLock(CameraSlot& slot, int16_t lockFlag) REQUIRES(platform::libraryMutex());
int16_t localCaptureFrame(CameraSlot& slot, const CaptureFormat* format, void* frameBuffer)
    REQUIRES(platform::libraryMutex());

// What the camera's driver carries out on the link it opened: the rest
// answers VZANSWER_LACKING. Nothing while the camera link is closed.
struct CameraAbilities {
    uint16_t controls = 0;     // bit c: control code c (VZCTRL_...)
    uint8_t options = 0;       // bit i: the i-th field of CameraOptions reaches the camera
    uint8_t shutterModes = 0;  // bit m: shutterSpeed m selects a shutter mode
};
CameraAbilities localAbilities(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// The motion timer's tick of one camera; without a camera, the default
// one's. TIMERPROC (exported) finds the camera by the timer's id.
void motionTimerTick(LocalCameraCore& c) REQUIRES(platform::libraryMutex());
void motionTimerTick() REQUIRES(platform::libraryMutex());
// Runs the camera's motion tick once now, after a request stored its
// targets, rather than one period later: the camera service's moves, whose
// first step need not wait. Nothing while no timer runs or nothing is left
// to send, or while another tick of the camera runs (it takes the targets).
void sendMotionStepNow(LocalCameraCore& c) REQUIRES(platform::libraryMutex());

// The camera whose motion timer has the id: the default camera for an id
// no other camera's timer has.
std::shared_ptr<LocalCameraCore> cameraOfMotionTimer(uint16_t timerId)
    REQUIRES(platform::libraryMutex());

}  // namespace vz
