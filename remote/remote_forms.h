// The remote forms of the exported operations, reached by the interface layer
// for SLOT_REMOTE handles. Positions and presets are in device units; preset
// indexes are 0..7. Each returns 0 or a VZERR_ code.
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"

namespace vz {

int16_t remoteOpen(CameraSlot& slot, const char* cameraName, const char* helloText,
                   int16_t reserved);
int16_t remoteClose(CameraSlot& slot);
int16_t remoteControl(CameraSlot& slot, int16_t controlCode);
int16_t remoteGetOptions(CameraSlot& slot, CameraOptions* options);
int16_t remoteSetOptions(CameraSlot& slot, const CameraOptions* options);
int16_t remoteGetPresets(CameraSlot& slot, CameraPreset* presets);
int16_t remoteSetPreset(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex);
int16_t remoteMovePreset(CameraSlot& slot, int16_t presetIndex);
int16_t remoteGetPosition(CameraSlot& slot, CameraPosition* position);
int16_t remoteSetPosition(CameraSlot& slot, const CameraPosition* position);
int16_t remoteLock(CameraSlot& slot, int16_t take);
int16_t remoteCapture(CameraSlot& slot, const CaptureFormat* format, void* destination);

// Releases the sockets library if it is bound (the body of WEP).
void releaseSocketLibrary();

}  // namespace vz
