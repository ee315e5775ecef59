// Load and unload of the library. At load all state is zero (static storage);
// at unload WEP runs and everything the library started is stopped, so that
// no library code runs after the library is gone.
#include "include/vzcam.h"
#include "interface/camera_backend.h"
#include "platform/call_boundary.h"
#include "platform/library_lock.h"
#include "platform/timer.h"

namespace vz {

namespace {

// Called by the start-up code when the library is loaded.
__attribute__((constructor)) void LibMain() {}

__attribute__((destructor)) void libraryUnload() {
    platform::stopAllTimers();
    WEP(0);
}

}  // namespace

}  // namespace vz

extern "C" int16_t WEP(int16_t) {
    vz::platform::atCallBoundary("WEP", [] {
        vz::platform::LibraryCall call;
        for (const vz::CameraBackend* backend : vz::backendTables) {
            if (backend->unload != nullptr) backend->unload();
        }
    });
    return 1;
}
