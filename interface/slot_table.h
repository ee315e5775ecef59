// The table of camera slots behind the handles.
#pragma once

#include <cstdint>

#include "platform/library_lock.h"

namespace vz {

enum SlotKind : int16_t {
    SLOT_FREE = 0,
    SLOT_LOCAL = 1,
    SLOT_REMOTE = 2,
};

// Six 16-bit words; the back-end forms receive a reference to one.
struct CameraSlot {
    int16_t kind;          // SlotKind; never any other value
    int16_t socket;        // remote: the connected socket
    int16_t comPort;       // local: zero-based COM port index from the name
    int16_t holdsVideo;    // local: holds a reference on the capture device
    int16_t holdsCamera;   // local: holds a reference on the camera link
    int16_t sessionError;  // remote: code chosen from the server's first status
};

constexpr int SLOT_COUNT = 10;

extern CameraSlot slotTable[SLOT_COUNT] GUARDED_BY(platform::libraryMutex());

// A slot whose open form is still running: kind stays SLOT_FREE, but no
// other VZOPEN may choose it. Kept apart from kind so kind stays 0, 1 or 2.
extern bool slotOpening[SLOT_COUNT] GUARDED_BY(platform::libraryMutex());

}  // namespace vz
