// The exported calls: handle and argument tests, unit conversion and
// dispatch through the back-end table of the slot's kind.
#include "include/vzcam.h"
#include "interface/camera_backend.h"
#include "interface/frame_format.h"
#include "interface/position_units.h"
#include "interface/slot_table.h"
#include "platform/call_boundary.h"
#include "platform/error_detail.h"
#include "platform/library_lock.h"
#include "platform/library_log.h"

namespace vz {

// Shared by each call here and guarded by the library lock; a handle is simply an index into it. A
// slot is open exactly while its kind differs from SLOT_FREE, so setting the kind is what opens a
// handle and resetting it is what closes one.
CameraSlot slotTable[SLOT_COUNT];
// True while a VZOPEN is filling the slot of the same index. The slot's kind is still SLOT_FREE
// then, so this flag alone keeps a second open away from it.
bool slotOpening[SLOT_COUNT];

namespace {

using platform::atCallBoundary;

// Only the range is tested, without reading the table, so a true answer does not mean that the
// slot is open; backendOf settles that.
bool handleInRange(int16_t handle) {
    return handle >= 0 && handle < SLOT_COUNT;
}

// Callers count presets from 1 and back ends from 0: the calls test the number here first and then
// subtract 1, so 1..8 become 0..7.
bool presetNumberValid(int16_t number) {
    return number >= 1 && number <= 8;
}

// Picks the lowest slot that is neither open nor being opened, or -1 when there is none. With 0
// and 1 open and 2 still being opened, the answer is 3.
int findFreeSlot() REQUIRES(platform::libraryMutex()) {
    for (int i = 0; i < SLOT_COUNT; ++i) {
        if (slotTable[i].kind == SLOT_FREE && !slotOpening[i]) return i;
    }
    return -1;
}

// The first table to claim the name wins, so the order of backendTables decides when more than one
// would accept it. The name may be null and is handed to claimsName as it is.
const CameraBackend& backendClaiming(const char* cameraName) {
    for (const CameraBackend* backend : backendTables) {
        if (backend->claimsName(cameraName)) return *backend;
    }
    // The last table claims every name.
    return *backendTables[std::size(backendTables) - 1];
}

// The table serving the slot of an in-range handle, or null for a free slot
// (the call then answers 1004). Asked after the call's own argument tests.
const CameraBackend* backendOf(int16_t handle) REQUIRES(platform::libraryMutex()) {
    // The index is not checked here: the caller must have passed handleInRange first.
    const int16_t kind = slotTable[handle].kind;
    if (kind == SLOT_FREE) return nullptr;
    for (const CameraBackend* backend : backendTables) {
        if (backend->kind == kind) return backend;
    }
    // A kind that no table serves reads like a free slot, so the calls answer VZERR_BADHANDLE for
    // it.
    return nullptr;
}

// Before the handle test: the notes of the thread's last call go whichever
// table serves this one, or none.
void forgetNotes(CallNotes notes) {
    // The argument may combine several NOTE_ bits; each table that keeps notes gets the whole set.
    for (const CameraBackend* backend : backendTables) {
        if (backend->forgetNotes != nullptr) backend->forgetNotes(notes);
    }
}

// Takes a single NOTE_ value, not a combination. A table answering 0 has nothing noted, so the
// search goes on to the next one; 0 from them all is what the VzLast call returns.
int32_t lastNote(CallNotes note) {
    for (const CameraBackend* backend : backendTables) {
        if (backend->lastNote == nullptr) continue;
        if (const int32_t value = backend->lastNote(note); value != 0) return value;
    }
    return 0;
}

// Frees the slot chosen by an open when the open ends, however it ends.
class OpeningMark {
  public:
    explicit OpeningMark(int index) REQUIRES(platform::libraryMutex()) : index_(index) {
        slotOpening[index_] = true;
    }
    // Runs on a throw as well as on a return, so a failed open cannot leave its slot reserved for
    // good. The lock must still be held here, which is why the mark has to be declared after the
    // LibraryCall.
    ~OpeningMark() REQUIRES(platform::libraryMutex()) { slotOpening[index_] = false; }
    OpeningMark(const OpeningMark&) = delete;
    OpeningMark& operator=(const OpeningMark&) = delete;

  private:
    int index_;
};

}  // namespace

}  // namespace vz

using namespace vz;

extern "C" {

// The slot goes through three stages: chosen as free, reserved by the mark while the back end
// fills it, and opened by setting its kind. The handle is written only on success; after a failure
// the caller's variable keeps its old value.
int16_t VZOPEN(const char* cameraName, const char* helloText, int16_t reserved,
               int16_t* handleOut) {
    return atCallBoundary<int16_t>("VZOPEN", VZERR_CAMERAOPEN, [&]() -> int16_t {
        platform::LibraryCall call;
        // Clears the detail left by an earlier call, so that VzLastErrorDetail afterwards speaks
        // of this one.
        platform::clearErrorDetail();
        int index = findFreeSlot();
        if (index < 0) return VZERR_NOSLOT;
        const CameraBackend& backend = backendClaiming(cameraName);
        CameraSlot& slot = slotTable[index];
        int16_t result;
        {
            // Held while the open runs: a remote open yields, and another
            // thread's VZOPEN must not choose this slot meanwhile.
            OpeningMark opening(index);
            result = backend.open(slot, cameraName, helloText, reserved);
        }
        if (result != VZERR_OK) return result;
        // From here on backendOf finds the slot. The mark has already gone, but the lock is held
        // across both steps, so no other open can take the slot in between.
        slot.kind = backend.kind;
        *handleOut = static_cast<int16_t>(index);
        return VZERR_OK;
    });
}

// The handle is gone once the back end has been asked, even when an error comes back, so a caller
// must not close it again: the number may already belong to a later open.
int16_t VZCLOSE(int16_t handle) {
    return atCallBoundary<int16_t>("VZCLOSE", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        int16_t result;
        try {
            // The kind stays set while the back end closes and is reset only afterwards, so the
            // slot cannot be chosen for a new open before its contents are let go.
            result = backend->close(slotTable[handle]);
        } catch (...) {
            // The interface frees the slot whatever the close did.
            slotTable[handle].kind = SLOT_FREE;
            // Passed on to atCallBoundary, which turns it into the VZERR_SEND given above.
            throw;
        }
        slotTable[handle].kind = SLOT_FREE;
        return result;
    });
}

int16_t VZCONTROL(int16_t handle, int16_t controlCode) {
    return atCallBoundary<int16_t>("VZCONTROL", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        // Done before the handle test, so that after a call refused for its handle
        // VzLastCameraAnswer does not repeat the answer of an earlier one.
        forgetNotes(NOTE_CAMERA_ANSWER);
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        // The control code is not tested here; the back end refuses a bad one after its own
        // guards.
        return backend->control(slotTable[handle], controlCode);
    });
}

int16_t VZGETCAMERAOPT(int16_t handle, CameraOptions* cameraOptions) {
    return atCallBoundary<int16_t>("VZGETCAMERAOPT", VZERR_RECEIVE, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        return backend->getOptions(slotTable[handle], cameraOptions);
    });
}

int16_t VZSETCAMERAOPT(int16_t handle, const CameraOptions* cameraOptions) {
    return atCallBoundary<int16_t>("VZSETCAMERAOPT", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        // A change of options can leave all three kinds of note, so all three are dropped: 4 | 2 |
        // 1 = 7.
        forgetNotes(NOTE_SETTINGS_SAVE | NOTE_OPTIONS_REFUSED | NOTE_CAMERA_ANSWER);
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        return backend->setOptions(slotTable[handle], cameraOptions);
    });
}

int16_t VZGETPRESET(int16_t handle, CameraPreset* presetArray) {
    return atCallBoundary<int16_t>("VZGETPRESET", VZERR_RECEIVE, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        int16_t result = backend->getPresets(slotTable[handle], presetArray);
        // Converted in place and only on success: after a failure the array need not hold device
        // units, and converting it would change values the back end never filled.
        if (result == VZERR_OK) {
            for (int i = 0; i < VZ_PRESET_COUNT; ++i) toCallerUnits(presetArray[i]);
        }
        return result;
    });
}

int16_t VZSETPRESET(int16_t handle, const CameraPreset* preset, int16_t presetNumber) {
    return atCallBoundary<int16_t>("VZSETPRESET", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        forgetNotes(NOTE_SETTINGS_SAVE);
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        // Tested before the slot is looked up, so number 9 on a free handle in range answers
        // VZERR_BADPRESET, while on handle -1 it answers VZERR_BADHANDLE.
        if (!presetNumberValid(presetNumber)) return VZERR_BADPRESET;
        const int16_t index = static_cast<int16_t>(presetNumber - 1);
        // The back ends get a converted copy; the caller's record stays as it
        // is.
        CameraPreset copy = *preset;
        // The record is read and converted before the slot is looked up, so the pointer must be
        // good even when the handle turns out to be free.
        toDeviceUnits(copy);
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        return backend->setPreset(slotTable[handle], &copy, index);
    });
}

int16_t VZMOVEPRESET(int16_t handle, int16_t presetNumber) {
    return atCallBoundary<int16_t>("VZMOVEPRESET", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        if (!presetNumberValid(presetNumber)) return VZERR_BADPRESET;
        // Preset 8 becomes index 7, the last one a back end accepts.
        const int16_t index = static_cast<int16_t>(presetNumber - 1);
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        return backend->movePreset(slotTable[handle], index);
    });
}

int16_t VZGETCAMERAPOS(int16_t handle, CameraPosition* position) {
    return atCallBoundary<int16_t>("VZGETCAMERAPOS", VZERR_RECEIVE, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        int16_t result = backend->getPosition(slotTable[handle], position);
        // The back end wrote device units into the caller's own record; a failed call leaves the
        // record unconverted.
        if (result == VZERR_OK) toCallerUnits(*position);
        return result;
    });
}

int16_t VZSETCAMERAPOS(int16_t handle, const CameraPosition* position) {
    return atCallBoundary<int16_t>("VZSETCAMERAPOS", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        // Works on a copy because the caller's record is const and must keep its own units.
        CameraPosition copy = *position;
        toDeviceUnits(copy);
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        return backend->setPosition(slotTable[handle], &copy);
    });
}

int16_t VZLOCK(int16_t handle, int16_t lockFlag) {
    return atCallBoundary<int16_t>("VZLOCK", VZERR_SEND, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        return backend->lock(slotTable[handle], lockFlag);
    });
}

int16_t VZCAPTUREVIDEO(int16_t handle, const CaptureFormat* format, void* frameBuffer) {
    return atCallBoundary<int16_t>("VZCAPTUREVIDEO", VZERR_VIDEOFRAME, [&]() -> int16_t {
        platform::LibraryCall call;
        platform::clearErrorDetail();
        if (!handleInRange(handle)) return VZERR_BADHANDLE;
        // The format is tested before the slot: an invalid one answers 1009
        // on a free handle too.
        if (!isValidFormat(*format)) return VZERR_BADFORMAT;
        const CameraBackend* backend = backendOf(handle);
        if (backend == nullptr) return VZERR_BADHANDLE;
        // The buffer's size cannot be checked here: the caller must supply the bytes that
        // frameByteCount gives for this format.
        return backend->capture(slotTable[handle], format, frameBuffer);
    });
}

void TIMERPROC(uint16_t, uint16_t, uint16_t timerId, uint32_t) {
    // The timer thread holds the library lock around this call; a tick that
    // fails is lost, and the next one tries again.
    atCallBoundary("TIMERPROC", [&] {
        // Each table gets the tick, since a timer id does not tell here which back end started it;
        // a table ignores ids that are not its own.
        for (const CameraBackend* backend : backendTables) {
            if (backend->timerTick != nullptr) backend->timerTick(timerId);
        }
    });
}

const char* VzLastErrorDetail(void) {
    // Thread-local: no library lock is needed, and none is taken, so that a
    // caller may ask while another thread's call runs. Throws nothing.
    return platform::errorDetail();
}

// Like the other two note readers, takes the lock but leaves notes and error detail as they are,
// so asking twice gives the same answer.
int32_t VzLastSettingsSave(void) {
    return atCallBoundary<int32_t>("VzLastSettingsSave", 0, [] {
        platform::LibraryCall call;
        return lastNote(NOTE_SETTINGS_SAVE);
    });
}

int32_t VzLastCameraAnswer(void) {
    return atCallBoundary<int32_t>("VzLastCameraAnswer", 0, [] {
        platform::LibraryCall call;
        return lastNote(NOTE_CAMERA_ANSWER);
    });
}

uint32_t VzLastOptionsRefused(void) {
    return atCallBoundary<uint32_t>("VzLastOptionsRefused", 0, [] {
        platform::LibraryCall call;
        // The cast keeps the bit pattern: a note of -1 comes out as 0xFFFFFFFF.
        return static_cast<uint32_t>(lastNote(NOTE_OPTIONS_REFUSED));
    });
}

}  // extern "C"
