// Sending the stored options to the camera. zoomSpeed and wideConverter are
// kept for the callers only; the camera takes no such setting.
#include "devices/vcc1_driver.h"
#include "local/local_state.h"

namespace vz {

void applyCameraOptions() {
    const CameraOptions& o = localCameraState.options;
    devices::Vcc1Driver& d = devices::vcc1;
    d.VCC1SETPANSPEED(o.panSpeed);
    d.VCC1SETTILTSPEED(o.tiltSpeed);
    switch (o.shutterSpeed) {
        case 0:
            d.VCC1SHUTPRO();
            break;
        case 1:
            d.VCC1SHUT60();
            break;
        case 2:
            d.VCC1SHUT100();
            break;
        default:
            break;  // no shutter mode of that number: nothing sent
    }
    if (o.autoFocus != 0) {
        d.VCC1FOCUSAF();
    } else {
        d.VCC1FOCUSMANUAL();
    }
    if (o.lightAdjust != 0) {
        d.VCC1HOSEION();
    } else {
        d.VCC1HOSEIOFF();
    }
    if (o.autoWhiteBalance != 0) {
        d.VCC1WHITENORMAL();
    } else {
        d.VCC1WHITELOCK();
    }
}

}  // namespace vz
