#include "vzcam/camera_answer.h"

#include "include/vzcam.h"
#include "vzcam/argument_tables.h"
#include "vzcam/failure_description.h"
#include "vzcam/outcome_checks.h"

namespace vzcam_cli {

std::string cameraAnswerWords(int32_t answer) {
    switch (answer) {
        case VZANSWER_TAKEN:
            return "";
        case VZANSWER_NONE:
            return "the camera did not answer";
        case VZANSWER_UNKNOWN:
            return "the camera does not know the command (syntax error)";
        case VZANSWER_BUSY:
            return "the camera's command buffers stayed full";
        case VZANSWER_CANCELLED:
            return "the camera cancelled the command";
        case VZANSWER_NO_SOCKET:
            return "the camera has no such command socket";
        case VZANSWER_NOT_EXECUTABLE:
            return "the camera cannot carry it out now (not executable)";
        case VZANSWER_LACKING:
            return "the camera's protocol has no such command";
        default:
            return "the camera refused it (answer " + std::to_string(answer) + ")";
    }
}

namespace {

const char* reasonOf(int32_t answer) {
    if (answer == VZANSWER_NONE) return "camera_silent";
    if (answer == VZANSWER_LACKING) return "not_supported";
    return "camera_refused";
}

}  // namespace

void checkControlAnswered(const OpenCamera& camera, const std::string& action) {
    const int32_t answer = VzLastCameraAnswer();
    if (answer == VZANSWER_TAKEN) return;
    throw OutcomeFailure(
        action + " on " + targetLabel(camera.target()) + " failed: " + cameraAnswerWords(answer),
        reasonOf(answer), VzHandleState(camera.handle()));
}

void checkOptionsAnswered(const OpenCamera& camera, uint32_t askedFields) {
    const uint32_t refused = VzLastOptionsRefused() & askedFields;
    if (refused == 0) return;
    std::string names;
    for (int i = 0; i < optionFieldCount; ++i) {
        if ((refused & (1u << i)) == 0) continue;
        names += names.empty() ? "" : ", ";
        names += optionFields()[i].key;
    }
    const int32_t answer = VzLastCameraAnswer();
    throw OutcomeFailure("the camera on " + targetLabel(camera.target()) + " did not take " +
                             names + ": " + cameraAnswerWords(answer),
                         reasonOf(answer), VzHandleState(camera.handle()));
}

}  // namespace vzcam_cli
