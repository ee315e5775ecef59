// The camera's own answer to a control or to options: the library reports a
// command as sent (VZERR_OK) even when the head refuses it, and tells the
// refusal apart (VzLastCameraAnswer, VzLastOptionsRefused). A refusal fails
// the command, naming what the head said.
#pragma once

#include <cstdint>
#include <string>

#include "vzcam/camera_handle.h"

namespace vzcam_cli {

// "does not know the command", ...: what the answer means; empty for taken.
std::string cameraAnswerWords(int32_t answer);

// After a VZCONTROL: throws OutcomeFailure ("camera_refused", or
// "camera_silent" when the head gave no answer) naming the action.
void checkControlAnswered(const OpenCamera& camera, const std::string& action);

// After a VZSETCAMERAOPT: throws OutcomeFailure naming each option that was
// asked for and that the camera did not take. Options sent unchanged and
// refused (a dialect that has no shutter modes answers so at every change)
// do not fail the call.
void checkOptionsAnswered(const OpenCamera& camera, uint32_t askedFields);

}  // namespace vzcam_cli
