// Sending the stored options to the camera, in their fixed order, and what
// the camera did not take of them. zoomSpeed and wideConverter are kept for
// the callers only; the camera takes no such setting.
#include "devices/vcc1_driver.h"
#include "local/local_state.h"

namespace vz {

namespace {

// Bit of each field of CameraOptions, in record order.
constexpr uint16_t FIELD_PAN_SPEED = 1u << 0;
constexpr uint16_t FIELD_TILT_SPEED = 1u << 1;
constexpr uint16_t FIELD_SHUTTER_SPEED = 1u << 3;
constexpr uint16_t FIELD_AUTO_FOCUS = 1u << 4;
constexpr uint16_t FIELD_LIGHT_ADJUST = 1u << 5;
constexpr uint16_t FIELD_AUTO_WHITE_BALANCE = 1u << 6;

thread_local OptionsRefused lastRefused;

void note(OptionsRefused& refused, uint16_t field, int16_t answer) {
    // Only refusals count: the line protocol answers some commands with a
    // positive number.
    if (answer >= 0) return;
    if (refused.fields == 0) refused.answer = answer;
    refused.fields |= field;
}

int16_t sendShutter(const devices::LinkDriver& d, devices::CameraLink& link, int16_t shutterSpeed) {
    switch (shutterSpeed) {
        case 0:
            return d.VCC1SHUTPRO(link);
        case 1:
            return d.VCC1SHUT60(link);
        case 2:
            return d.VCC1SHUT100(link);
        default:
            return devices::CALL_TAKEN;  // no shutter mode of that number: nothing sent
    }
}

}  // namespace

OptionsRefused applyCameraOptions(LocalCameraCore& c) {
    const CameraOptions& o = c.state.options;
    const devices::LinkDriver& d = c.driver;
    devices::CameraLink& l = c.link;
    OptionsRefused refused;
    note(refused, FIELD_PAN_SPEED, d.VCC1SETPANSPEED(l, o.panSpeed));
    note(refused, FIELD_TILT_SPEED, d.VCC1SETTILTSPEED(l, o.tiltSpeed));
    note(refused, FIELD_SHUTTER_SPEED, sendShutter(d, l, o.shutterSpeed));
    note(refused, FIELD_AUTO_FOCUS, o.autoFocus != 0 ? d.VCC1FOCUSAF(l) : d.VCC1FOCUSMANUAL(l));
    note(refused, FIELD_LIGHT_ADJUST, o.lightAdjust != 0 ? d.VCC1HOSEION(l) : d.VCC1HOSEIOFF(l));
    note(refused, FIELD_AUTO_WHITE_BALANCE,
         o.autoWhiteBalance != 0 ? d.VCC1WHITENORMAL(l) : d.VCC1WHITELOCK(l));
    return refused;
}

void noteOptionsRefused(const OptionsRefused& refused) {
    lastRefused = refused;
    noteCameraAnswer(refused.answer);
}

OptionsRefused lastOptionsRefused() {
    return lastRefused;
}

}  // namespace vz
