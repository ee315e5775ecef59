// The record of procedures of a back end: one field per exported operation
// that a back end serves. interface/exported_calls.cpp tests the handle and
// the call's own arguments, converts what it must, and then calls the field
// of the table whose kind is the slot's: localBackend for SLOT_LOCAL,
// remoteBackend for SLOT_REMOTE. A free slot reaches no table. The interface
// knows the back ends only through backendTables below, so that a further
// kind of handle is its own table, one entry there and its SlotKind.
//
// Every procedure runs with the library lock held and, unless its field
// says otherwise, returns 0 or a VZERR_ code. A procedure may throw: the
// exported call answers the failure its header comment names. Positions and
// presets are in device units (pan 0..1300, tilt 0..578) both ways; preset
// indexes are zero-based. Pointers are the caller's unless a field says it
// gets a copy.
#pragma once

#include <cstdint>

#include "include/vzcam.h"
#include "interface/slot_table.h"

namespace vz {

// What a call notes for the calling thread besides its result, for the
// VzLast calls that read it back.
using CallNotes = uint8_t;
constexpr CallNotes NOTE_CAMERA_ANSWER = 1;    // VzLastCameraAnswer
constexpr CallNotes NOTE_OPTIONS_REFUSED = 2;  // VzLastOptionsRefused, with its answer
constexpr CallNotes NOTE_SETTINGS_SAVE = 4;    // VzLastSettingsSave

struct CameraBackend {
    // The slots this table serves: the interface sets the slot's kind to it
    // when an open succeeds and dispatches every later call by it.
    SlotKind kind;

    // Whether VZOPEN's camera name (possibly null) is this back end's. The
    // tables are asked in the order of backendTables and the first that says
    // yes opens it; the last says yes to every name.
    bool (*claimsName)(const char* cameraName);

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

    // VzHandleState. Gets an open slot of this kind and answers its VZSTATE_
    // bits, VZSTATE_OPEN among them. Never waits on a camera or a server.
    uint16_t (*handleState)(const CameraSlot& slot);

    // Forgets what the calling thread's last call noted, before the call
    // that notes it anew has tested its handle (so before any table is
    // chosen): called on every table. Null for a back end that notes
    // nothing.
    void (*forgetNotes)(CallNotes notes);

    // The calling thread's note (one NOTE_ value) as its VzLast call answers
    // it; 0 for nothing noted. The interface answers the first nonzero one
    // of the tables. Null for a back end that notes nothing.
    int32_t (*lastNote)(CallNotes note);

    // TIMERPROC, on the timer thread: a tick of a timer this back end
    // started. Called on every table that has one, with the library lock
    // held; each ignores the ids it did not start. Null for none.
    void (*timerTick)(uint16_t timerId);

    // WEP: lets go of what the back end holds for the whole library (the
    // remote back end: the sockets module), not of open slots. Null for
    // nothing.
    void (*unload)();
};

// local/local_backend.cpp
extern const CameraBackend localBackend;
// remote/remote_calls.cpp
extern const CameraBackend remoteBackend;

// Every table, in the order VZOPEN asks them about a name.
inline constexpr const CameraBackend* backendTables[] = {&localBackend, &remoteBackend};

}  // namespace vz
