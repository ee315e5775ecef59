/*
 * Sets the pan and tilt speeds for one move and puts the earlier ones back, through restore(),
 * which reports a failure, or else silently in the destructor.
 */
#include "vzcam/move_speed.h"

#include "vzcam/camera_call.h"

namespace vzcam_cli {
namespace {

CameraOptions readOptions(int16_t handle) {
    CameraOptions options{};
    checkCall("VZGETCAMERAOPT", VZGETCAMERAOPT(handle, &options));
    return options;
}

int16_t writeSpeeds(int16_t handle, int16_t pan, int16_t tilt) {
    CameraOptions options{};
    // The current options are read before each write, so that only the two speeds change.
    if (const int16_t code = VZGETCAMERAOPT(handle, &options); code != VZERR_OK) return code;
    options.panSpeed = pan;
    options.tiltSpeed = tilt;
    return VZSETCAMERAOPT(handle, &options);
}

}  // namespace

SpeedForOneMove::SpeedForOneMove(int16_t handle, std::optional<int16_t> speed) : handle_(handle) {
    if (!speed) return;
    const CameraOptions before = readOptions(handle);
    checkCall("VZSETCAMERAOPT", writeSpeeds(handle, *speed, *speed));
    before_ = before;
}

SpeedForOneMove::~SpeedForOneMove() {
    if (before_) writeSpeeds(handle_, before_->panSpeed, before_->tiltSpeed);
}

void SpeedForOneMove::restore() {
    if (!before_) return;
    const CameraOptions before = *before_;
    // Cleared before the write, so that the destructor does not write again if checkCall throws.
    before_.reset();
    checkCall("VZSETCAMERAOPT", writeSpeeds(handle_, before.panSpeed, before.tiltSpeed));
}

}  // namespace vzcam_cli
