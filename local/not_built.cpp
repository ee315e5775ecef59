// Placeholder forms until the local back end lands.
#include "local/local_forms.h"

namespace vz {
namespace {
// One error code for the forms that cannot do their work, so callers take their usual failure
// path; output arguments stay unwritten.
constexpr int16_t NOT_BUILT = VZERR_VIDEOOPEN;
}
int16_t localOpen(CameraSlot&, const char*, int16_t) { return NOT_BUILT; }
// Answers 0 because no open here succeeds, so a release has nothing to give back.
int16_t localRelease(CameraSlot&) { return 0; }
int16_t localControl(CameraSlot&, int16_t) { return NOT_BUILT; }
int16_t localGetOptions(CameraSlot&, CameraOptions*) { return NOT_BUILT; }
int16_t localSetOptions(CameraSlot&, const CameraOptions*) { return NOT_BUILT; }
int16_t localGetPresets(CameraSlot&, CameraPreset*) { return NOT_BUILT; }
int16_t localSetPreset(CameraSlot&, const CameraPreset*, int16_t) { return NOT_BUILT; }
int16_t localMovePreset(CameraSlot&, int16_t) { return NOT_BUILT; }
int16_t localGetPosition(CameraSlot&, CameraPosition*) { return NOT_BUILT; }
int16_t localSetPosition(CameraSlot&, const CameraPosition*) { return NOT_BUILT; }
int16_t localLock(CameraSlot&, int16_t) { return NOT_BUILT; }
int16_t localCaptureFrame(CameraSlot&, const CaptureFormat*, void*) { return NOT_BUILT; }
// Empty because no form here stores a target for a tick to send.
void motionTimerTick() {}
}  // namespace vz
