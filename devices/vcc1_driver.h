// The camera driver: 35 functions, each taking at most one 16-bit value and
// answering one 16-bit value. Only VCC1OPEN names a port; the driver keeps
// one link and every other function acts on it.
//
// The default driver speaks the dialect that the port's setting names
// (devices/port_setting.h): the line protocol, VISCA, ...; tests may put a
// scripted table in its place.
#pragma once

#include <cstdint>

namespace vz::devices {

struct Vcc1Driver {
    // Link. VCC1OPEN: 0 open; 7 already open (the caller closes and retries);
    // other values: failure.
    int16_t (*VCC1OPEN)(int16_t comPort);
    int16_t (*VCC1CLOSE)();
    int16_t (*VCC1INIT2)();
    // Status bits: 0x1000 unusable, 0x0010 needs INIT2, 0x0200 / 0x0800 pan /
    // tilt moving, 0x0080 zoom moving.
    int16_t (*VCC1GETSTATUS)();
    // Position in device units; -1: no value now.
    int16_t (*VCC1GETPANPOS)();
    int16_t (*VCC1GETTILTPOS)();
    int16_t (*VCC1GETZOOMPOS)();
    int16_t (*VCC1SETPANPOS)(int16_t value);
    int16_t (*VCC1SETTILTPOS)(int16_t value);
    int16_t (*VCC1SETZOOMPOS)(int16_t value);
    int16_t (*VCC1SETPANSPEED)(int16_t value);
    int16_t (*VCC1SETTILTSPEED)(int16_t value);
    int16_t (*VCC1SHUTPRO)();
    int16_t (*VCC1SHUT60)();
    int16_t (*VCC1SHUT100)();
    int16_t (*VCC1FOCUSAF)();
    int16_t (*VCC1FOCUSMANUAL)();
    int16_t (*VCC1FOCUSNEAR)();
    int16_t (*VCC1FOCUSFAR)();
    int16_t (*VCC1HOSEION)();
    int16_t (*VCC1HOSEIOFF)();
    int16_t (*VCC1WHITENORMAL)();
    int16_t (*VCC1WHITELOCK)();
    int16_t (*VCC1RESET)();
    int16_t (*VCC1HOME)();
    int16_t (*VCC1PANRIGHT)();
    int16_t (*VCC1PANLEFT)();
    int16_t (*VCC1TILTUP)();
    int16_t (*VCC1TILTDOWN)();
    int16_t (*VCC1STOP)();
    int16_t (*VCC1ZOOMWIDE)();
    int16_t (*VCC1ZOOMTELE)();
    int16_t (*VCC1ZOOMSTOP)();
    int16_t (*VCC1POWERON)();
    int16_t (*VCC1POWEROFF)();

    // Not one of the camera's functions: 1 once the link's device went away
    // or an I/O call on it failed, so that only closing and opening the link
    // again can bring the camera back; 0 while the link is usable or closed.
    // The other functions answer a broken link as a silent camera does. May
    // be null (a scripted driver), which reads as 0.
    int16_t (*linkBroken)();
};

// The driver in use; the serial line driver by default.
extern Vcc1Driver vcc1;

// The driver of every dialect: VCC1OPEN picks the port's dialect (and, for
// a "sim" setting, the built-in simulated head speaking it).
Vcc1Driver serialVcc1Driver();

// How many commands wait for their turn on the open link now (0 with no
// link): what tests and benchmarks of the stop-first order watch for.
int linkCommandsWaiting();

}  // namespace vz::devices
