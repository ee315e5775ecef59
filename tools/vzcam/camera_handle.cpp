/*
 * Turns the name a user gave into a target, opens it and owns the handle until destruction. A
 * failed open leaves the constructor as an exception that carries the described cause.
 */
#include "vzcam/camera_handle.h"

#include <cstdlib>

#include "include/vzcam.h"
#include "vzcam/camera_call.h"
#include "vzcam/failure_description.h"

namespace vzcam_cli {

bool isRemoteCameraName(const std::string& name) {
    // Only the first three letters count, in one case throughout: COM1 and com3 are local, Com1 is
    // remote.
    return !(name.empty() || name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "com") == 0);
}

void useSimulationDefaults() {
    setenv("VZCAM_COM1", "sim", 0);
    setenv("VZCAM_VIDEO", "sim", 0);
}

CameraTarget resolveCamera(const std::string& given) {
    CameraTarget target;
    target.given = given;
    if (given == "sim") {
        target.openName = "COM1";
        target.simulated = true;
    } else {
        target.openName = given;
    }
    target.remote = isRemoteCameraName(target.openName);
    return target;
}

OpenCamera::OpenCamera(const CameraTarget& target, const std::string& hello) : target_(target) {
    if (target_.simulated) useSimulationDefaults();
    int16_t handle = -1;
    try {
        checkCall("VZOPEN", VZOPEN(target_.openName.c_str(), hello.c_str(), 0, &handle));
    } catch (CameraCallError& error) {
        error.setSide(target_.remote ? CodeSide::Remote : CodeSide::Local);
        error.describe(describeFailure(target_, error.call(), error.code(), error.detail()));
        throw;
    }
    // Reached only on success; a constructor that throws gets no destructor call, so nothing is
    // closed.
    handle_ = handle;
}

OpenCamera::~OpenCamera() {
    if (handle_ >= 0) VZCLOSE(handle_);
}

}  // namespace vzcam_cli
