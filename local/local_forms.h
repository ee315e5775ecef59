// The local forms of the exported operations. The interface reaches them
// through localBackend (local/local_backend.cpp, fields documented in
// interface/camera_backend.h); the camera service (local/service/) and the
// tests call them directly. Positions and presets are in device units;
// preset indexes are 0..7. Each returns 0 or a VZERR_ code.
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"
#include "platform/library_lock.h"

namespace vz {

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

// The motion timer's tick (exported as TIMERPROC).
void motionTimerTick() REQUIRES(platform::libraryMutex());

}  // namespace vz
