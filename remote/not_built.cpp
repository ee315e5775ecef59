// Placeholder forms until the remote back end lands.
#include "remote/remote_forms.h"

namespace vz {
namespace {
// The same code remoteOpen in remote_connection.cpp returns when bindSocketLibrary fails.
constexpr int16_t NOT_BUILT = VZERR_NOSOCKETLIB;
}
int16_t remoteOpen(CameraSlot&, const char*, const char*, int16_t) { return NOT_BUILT; }
// Succeeds because remoteOpen here makes no connection, so a close has nothing to undo.
int16_t remoteClose(CameraSlot&) { return 0; }
int16_t remoteControl(CameraSlot&, int16_t) { return NOT_BUILT; }
// Returns without writing, so the caller's record keeps its contents; the other getters and
// remoteCapture do the same.
int16_t remoteGetOptions(CameraSlot&, CameraOptions*) { return NOT_BUILT; }
int16_t remoteSetOptions(CameraSlot&, const CameraOptions*) { return NOT_BUILT; }
int16_t remoteGetPresets(CameraSlot&, CameraPreset*) { return NOT_BUILT; }
int16_t remoteSetPreset(CameraSlot&, const CameraPreset*, int16_t) { return NOT_BUILT; }
int16_t remoteMovePreset(CameraSlot&, int16_t) { return NOT_BUILT; }
int16_t remoteGetPosition(CameraSlot&, CameraPosition*) { return NOT_BUILT; }
int16_t remoteSetPosition(CameraSlot&, const CameraPosition*) { return NOT_BUILT; }
int16_t remoteLock(CameraSlot&, int16_t) { return NOT_BUILT; }
int16_t remoteCapture(CameraSlot&, const CaptureFormat*, void*) { return NOT_BUILT; }
// Nothing here binds a library, so repeated calls have no effect.
void releaseSocketLibrary() {}
}  // namespace vz
