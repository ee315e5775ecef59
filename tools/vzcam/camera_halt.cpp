/*
 * Stops a moving camera, reads where it came to rest and makes that position its target, then
 * words the outcome for the user.
 */
#include "vzcam/camera_halt.h"

#include "vzcam/error_codes.h"

namespace vzcam_cli {

HaltReport haltCamera(int16_t handle, const CameraPosition& lastKnown) {
    HaltReport report;
    report.position = lastKnown;
    report.stopCode = VZCONTROL(handle, VZCTRL_STOP);
    VZCONTROL(handle, VZCTRL_ZOOMSTOP);
    CameraPosition now{};
    if (VZGETCAMERAPOS(handle, &now) != VZERR_OK) return report;
    report.position = now;
    // Skipped after a refused stop, when the camera may still be moving.
    if (report.stopCode == VZERR_OK) VZSETCAMERAPOS(handle, &now);
    return report;
}

std::string haltMessage(const HaltReport& report) {
    if (report.stopCode == VZERR_OK) return "stopped by Ctrl-C";
    return "Ctrl-C: the stop was not taken: " + resultCodeText(report.stopCode);
}

}  // namespace vzcam_cli
