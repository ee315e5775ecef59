// The process's driver table: each function acts on the default camera link
// (devices/camera_link.h) through the link's own table.
#include "devices/vcc1_driver.h"

#include "devices/camera_link.h"
#include "devices/pelco_d_link.h"

namespace vz::devices {

namespace {

// The table entry is a template argument, so each instantiation is a plain function without a
// context and its address fits a Vcc1Driver slot. onDefault<&L::VCC1HOME>() looks up VCC1HOME in
// the link's table at the time of the call and hands it the default link.
template <int16_t (*LinkDriver::*Call)(CameraLink&)>
int16_t onDefault() {
    return (CameraLink::driver().*Call)(defaultCameraLink());
}

// The counterpart for entries that also take a value, such as the port of VCC1OPEN or a target
// position.
template <int16_t (*LinkDriver::*Call)(CameraLink&, int16_t)>
int16_t onDefaultValue(int16_t value) {
    return (CameraLink::driver().*Call)(defaultCameraLink(), value);
}

// At unload the link goes too, so that no thread serving the built-in camera
// outlives the library's code.
__attribute__((destructor)) void closeLinkAtUnload() {
    // Goes through the link's own table, not vcc1, so a scripted table left in vcc1 does not keep
    // the real link from being closed.
    CameraLink::driver().VCC1CLOSE(defaultCameraLink());
}

}  // namespace

Vcc1Driver serialVcc1Driver() {
    using L = LinkDriver;
    // An entry left out here would be a null pointer, so a function added to DriverCalls needs its
    // line here as well.
    return Vcc1Driver{
        .VCC1OPEN = onDefaultValue<&L::VCC1OPEN>,
        .VCC1CLOSE = onDefault<&L::VCC1CLOSE>,
        .VCC1INIT2 = onDefault<&L::VCC1INIT2>,
        .VCC1GETSTATUS = onDefault<&L::VCC1GETSTATUS>,
        .VCC1GETPANPOS = onDefault<&L::VCC1GETPANPOS>,
        .VCC1GETTILTPOS = onDefault<&L::VCC1GETTILTPOS>,
        .VCC1GETZOOMPOS = onDefault<&L::VCC1GETZOOMPOS>,
        .VCC1SETPANPOS = onDefaultValue<&L::VCC1SETPANPOS>,
        .VCC1SETTILTPOS = onDefaultValue<&L::VCC1SETTILTPOS>,
        .VCC1SETZOOMPOS = onDefaultValue<&L::VCC1SETZOOMPOS>,
        .VCC1SETPANSPEED = onDefaultValue<&L::VCC1SETPANSPEED>,
        .VCC1SETTILTSPEED = onDefaultValue<&L::VCC1SETTILTSPEED>,
        .VCC1SHUTPRO = onDefault<&L::VCC1SHUTPRO>,
        .VCC1SHUT60 = onDefault<&L::VCC1SHUT60>,
        .VCC1SHUT100 = onDefault<&L::VCC1SHUT100>,
        .VCC1FOCUSAF = onDefault<&L::VCC1FOCUSAF>,
        .VCC1FOCUSMANUAL = onDefault<&L::VCC1FOCUSMANUAL>,
        .VCC1FOCUSNEAR = onDefault<&L::VCC1FOCUSNEAR>,
        .VCC1FOCUSFAR = onDefault<&L::VCC1FOCUSFAR>,
        .VCC1HOSEION = onDefault<&L::VCC1HOSEION>,
        .VCC1HOSEIOFF = onDefault<&L::VCC1HOSEIOFF>,
        .VCC1WHITENORMAL = onDefault<&L::VCC1WHITENORMAL>,
        .VCC1WHITELOCK = onDefault<&L::VCC1WHITELOCK>,
        .VCC1RESET = onDefault<&L::VCC1RESET>,
        .VCC1HOME = onDefault<&L::VCC1HOME>,
        .VCC1PANRIGHT = onDefault<&L::VCC1PANRIGHT>,
        .VCC1PANLEFT = onDefault<&L::VCC1PANLEFT>,
        .VCC1TILTUP = onDefault<&L::VCC1TILTUP>,
        .VCC1TILTDOWN = onDefault<&L::VCC1TILTDOWN>,
        .VCC1STOP = onDefault<&L::VCC1STOP>,
        .VCC1ZOOMWIDE = onDefault<&L::VCC1ZOOMWIDE>,
        .VCC1ZOOMTELE = onDefault<&L::VCC1ZOOMTELE>,
        .VCC1ZOOMSTOP = onDefault<&L::VCC1ZOOMSTOP>,
        .VCC1POWERON = onDefault<&L::VCC1POWERON>,
        .VCC1POWEROFF = onDefault<&L::VCC1POWEROFF>,
        .linkBroken = onDefault<&L::linkBroken>,
    };
}

// Static initialisers in other source files must not call through this table: they may run before
// it is filled.
Vcc1Driver vcc1 = serialVcc1Driver();

// Reads the default link itself, so the count does not depend on what table vcc1 holds.
int linkCommandsWaiting() {
    return defaultCameraLink().commandsWaiting();
}

// Passes on the default link's readsNothing() as it is; the dialect is not checked here.
bool pelcoWriteOnly() {
    return defaultCameraLink().readsNothing();
}

}  // namespace vz::devices
