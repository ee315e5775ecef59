// Driver calls made without the library lock. A call on the camera link
// waits for its turn on the link (devices/link_gate.h) and for the camera's
// reply; holding the library lock meanwhile would keep every other call out
// of the library, a stop included, so those that run alone give it up
// around the driver call: a control code, a position or status read, and the
// motion tick's status read and moves. Each of them tests the slot before
// the call and touches no slot after it, and what it writes afterwards (the
// last good position) is whole at every step.
//
// Opening and closing the link and applying the options keep the lock
// throughout: another thread's open in between could close the link that an
// open is setting up, and options sent by two threads at once could leave
// the camera with a mix. They wait at most for the exchange on the wire, as
// commands go ahead of inquiries.
//
// Lock order: the library lock before the link's gate; a thread that waits
// for the gate without the library lock takes the library lock back only
// after it has left the gate.
#pragma once

#include <cstdint>

#include "platform/library_lock.h"

namespace vz {

template <typename Call>
int16_t withoutLibraryLock(Call call) {
    platform::BlockingCallYield yield;
    return call();
}

}  // namespace vz
