// The record of procedures of a back end: one field per exported operation
// that a back end serves. interface/exported_calls.cpp tests the handle and
// the call's own arguments, converts what it must, and then calls the field
// of the table that serves the slot's kind: localBackend for SLOT_LOCAL,
// remoteBackend for SLOT_REMOTE. A free slot reaches no table.
//
// Every procedure runs with the library lock held and returns 0 or a VZERR_
// code. Positions and presets are in device units (pan 0..1300, tilt 0..578)
// both ways; preset indexes are zero-based. Pointers are the caller's unless
// a field says it gets a copy.
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"

namespace vz {

struct CameraBackend {
    // VZOPEN. Gets the slot chosen for this open (still SLOT_FREE, held by
    // slotOpening meanwhile) and the caller's name, hello text and reserved
    // word unchanged; the name has only been classified as this back end's.
    // The hello text may be null; the local back end ignores it. Fills the
    // slot's words but not its kind, which the interface sets on success. On
    // failure the slot holds nothing. A remote open may yield while it waits.
    int16_t (*open)(CameraSlot& slot, const char* cameraName, const char* helloText,
                    int16_t reserved);

    // VZCLOSE. Gets an open slot and lets go of what it holds. The interface
    // frees the slot whatever this returns.
    int16_t (*close)(CameraSlot& slot);

    // VZCONTROL. Gets the control code as the caller gave it: the back end
    // itself answers VZERR_BADCOMMAND outside 0..15, after its own guards.
    int16_t (*control)(CameraSlot& slot, int16_t controlCode);

    // VZGETCAMERAOPT. Fills the caller's record on success (options carry no
    // units).
    int16_t (*getOptions)(CameraSlot& slot, CameraOptions* options);

    // VZSETCAMERAOPT. Gets the caller's record, unchanged.
    int16_t (*setOptions)(CameraSlot& slot, const CameraOptions* options);

    // VZGETPRESET. Fills the caller's 8 records in device units; the
    // interface converts them to caller units in place only when this
    // returns 0.
    int16_t (*getPresets)(CameraSlot& slot, CameraPreset* presets);

    // VZSETPRESET. Gets a copy of the caller's record converted to device
    // units, and presetIndex 0..7, already checked.
    int16_t (*setPreset)(CameraSlot& slot, const CameraPreset* preset, int16_t presetIndex);

    // VZMOVEPRESET. Gets presetIndex 0..7, already checked.
    int16_t (*movePreset)(CameraSlot& slot, int16_t presetIndex);

    // VZGETCAMERAPOS. Fills the caller's record in device units; the
    // interface converts it to caller units in place only when this returns
    // 0.
    int16_t (*getPosition)(CameraSlot& slot, CameraPosition* position);

    // VZSETCAMERAPOS. Gets a copy of the caller's record converted to device
    // units.
    int16_t (*setPosition)(CameraSlot& slot, const CameraPosition* position);

    // VZLOCK. Gets the caller's flag: nonzero takes the control lock, 0
    // releases it. Answers VZERR_LOCKED when another holder has the lock (the
    // remote back end asks the server only when taking).
    int16_t (*lock)(CameraSlot& slot, int16_t take);

    // VZCAPTUREVIDEO. Gets a format already checked valid and the caller's
    // buffer of frameByteCount(*format) bytes, which it fills on success.
    int16_t (*capture)(CameraSlot& slot, const CaptureFormat* format, void* frameBuffer);
};

// local/local_backend.cpp
extern const CameraBackend localBackend;
// remote/remote_operations.cpp
extern const CameraBackend remoteBackend;

}  // namespace vz
