// The exchanges behind the remote back end's procedures
// (remote/remote_calls.cpp), with the same arguments and results. Each runs on the slot's
// connection and must be given the connection's turn first (remote/open_connections.h).
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"

namespace vz::exchanges {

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

}  // namespace vz::exchanges
