// The camera driver: 35 functions, each taking at most one 16-bit value and
// answering one 16-bit value. Only VCC1OPEN names a port; every other
// function acts on the link it opened.
//
// The functions are laid out once, in DriverCalls, for three kinds of table:
// the process's table `vcc1` (no context: it acts on the default camera
// link, and tests may put a scripted table in its place), the table of a
// camera link object (devices/camera_link.h: each function takes the link)
// and each dialect's own (devices/dialect_driver.h: it takes the dialect's
// state of one link). The link speaks the dialect that the port's setting
// names (devices/port_setting.h): the line protocol, VISCA, ...
#pragma once

#include <cstdint>

namespace vz::devices {

// The camera's range in device units, what every dialect maps its head's
// units onto: 0 .. MAX on each axis, zoom 0 the widest.
constexpr int16_t DEVICE_PAN_MAX = 1300;
constexpr int16_t DEVICE_TILT_MAX = 578;
constexpr int16_t DEVICE_ZOOM_MAX = 128;
// The pan and tilt speeds in device units, what every dialect maps its
// head's speed steps onto, slowest first.
constexpr int16_t DEVICE_SPEED_MIN = 10;
constexpr int16_t DEVICE_SPEED_MAX = 1000;

// The status word (VCC1GETSTATUS) when the camera gave no answer: -1, not a
// word of bits.
constexpr uint16_t STATUS_NO_ANSWER = 0xFFFF;
// The status word's bits.
constexpr uint16_t STATUS_UNUSABLE = 0x1000;
constexpr uint16_t STATUS_TILT_MOVING = 0x0800;
constexpr uint16_t STATUS_PAN_MOVING = 0x0200;
// The positions are the driver's estimate: the head reports none (a
// write-only receiver), so they follow from the commands sent.
constexpr uint16_t STATUS_POSITION_ESTIMATED = 0x0100;
constexpr uint16_t STATUS_ZOOM_MOVING = 0x0080;
// The head answers no zoom inquiry (a pan/tilt head without a lens): the
// zoom read is -1 and its moving bit follows the commands alone.
constexpr uint16_t STATUS_ZOOM_UNKNOWN = 0x0040;
constexpr uint16_t STATUS_NEEDS_INIT2 = 0x0010;

// VCC1OPEN's results, as every dialect answers them.
constexpr int16_t OPEN_OK = 0;
constexpr int16_t OPEN_NO_DEVICE = 2;
constexpr int16_t OPEN_NO_ANSWER = 5;
constexpr int16_t OPEN_ALREADY = 7;  // the caller closes the link and opens it again

// What a command answers (the functions that take no reading): 0 taken,
// else why not.
constexpr int16_t CALL_TAKEN = 0;
constexpr int16_t CALL_NO_ANSWER = -1;       // no reply in time, or a broken link
constexpr int16_t CALL_SYNTAX_ERROR = -2;    // the head does not know the command
constexpr int16_t CALL_BUFFER_FULL = -3;     // the head's command buffers stayed full
constexpr int16_t CALL_CANCELLED = -4;       // the head cancelled it
constexpr int16_t CALL_NO_SOCKET = -5;       // the head has no such command socket
constexpr int16_t CALL_NOT_EXECUTABLE = -6;  // the head cannot carry it out now
constexpr int16_t CALL_LACKING = -7;         // the dialect has no such command

// Every table of it names each entry (.VCC1OPEN = ...): a function stands
// by the name it fills, and an entry out of the declaration's order does not
// compile.
template <typename... Context>
struct DriverCalls {
    // Link. VCC1OPEN: OPEN_OK, OPEN_ALREADY (the caller closes and retries);
    // other values: failure.
    int16_t (*VCC1OPEN)(Context..., int16_t comPort);
    int16_t (*VCC1CLOSE)(Context...);
    int16_t (*VCC1INIT2)(Context...);
    // The STATUS_ bits above, or STATUS_NO_ANSWER.
    int16_t (*VCC1GETSTATUS)(Context...);
    // Position in device units; -1: no value now.
    int16_t (*VCC1GETPANPOS)(Context...);
    int16_t (*VCC1GETTILTPOS)(Context...);
    int16_t (*VCC1GETZOOMPOS)(Context...);
    int16_t (*VCC1SETPANPOS)(Context..., int16_t value);
    int16_t (*VCC1SETTILTPOS)(Context..., int16_t value);
    int16_t (*VCC1SETZOOMPOS)(Context..., int16_t value);
    int16_t (*VCC1SETPANSPEED)(Context..., int16_t value);
    int16_t (*VCC1SETTILTSPEED)(Context..., int16_t value);
    int16_t (*VCC1SHUTPRO)(Context...);
    int16_t (*VCC1SHUT60)(Context...);
    int16_t (*VCC1SHUT100)(Context...);
    int16_t (*VCC1FOCUSAF)(Context...);
    int16_t (*VCC1FOCUSMANUAL)(Context...);
    int16_t (*VCC1FOCUSNEAR)(Context...);
    int16_t (*VCC1FOCUSFAR)(Context...);
    int16_t (*VCC1HOSEION)(Context...);
    int16_t (*VCC1HOSEIOFF)(Context...);
    int16_t (*VCC1WHITENORMAL)(Context...);
    int16_t (*VCC1WHITELOCK)(Context...);
    int16_t (*VCC1RESET)(Context...);
    int16_t (*VCC1HOME)(Context...);
    int16_t (*VCC1PANRIGHT)(Context...);
    int16_t (*VCC1PANLEFT)(Context...);
    int16_t (*VCC1TILTUP)(Context...);
    int16_t (*VCC1TILTDOWN)(Context...);
    int16_t (*VCC1STOP)(Context...);
    int16_t (*VCC1ZOOMWIDE)(Context...);
    int16_t (*VCC1ZOOMTELE)(Context...);
    int16_t (*VCC1ZOOMSTOP)(Context...);
    int16_t (*VCC1POWERON)(Context...);
    int16_t (*VCC1POWEROFF)(Context...);

    // Not one of the camera's functions: 1 once the link's device went away
    // or an I/O call on it failed, so that only closing and opening the link
    // again can bring the camera back; 0 while the link is usable or closed.
    // The other functions answer a broken link as a silent camera does. May
    // be null (a scripted driver), which reads as 0.
    int16_t (*linkBroken)(Context...);
};

// The functions of the table after VCC1OPEN and VCC1CLOSE, in its order:
// a set of them (bit 1 << FN_...) says which a link's dialect carries out
// on the device it opened. Any other answers CALL_LACKING, whatever the head
// would say, so a caller may leave out what is not there.
enum DriverFunction : uint8_t {
    FN_INIT2,
    FN_GETSTATUS,
    FN_GETPANPOS,
    FN_GETTILTPOS,
    FN_GETZOOMPOS,
    FN_SETPANPOS,
    FN_SETTILTPOS,
    FN_SETZOOMPOS,
    FN_SETPANSPEED,
    FN_SETTILTSPEED,
    FN_SHUTPRO,
    FN_SHUT60,
    FN_SHUT100,
    FN_FOCUSAF,
    FN_FOCUSMANUAL,
    FN_FOCUSNEAR,
    FN_FOCUSFAR,
    FN_HOSEION,
    FN_HOSEIOFF,
    FN_WHITENORMAL,
    FN_WHITELOCK,
    FN_RESET,
    FN_HOME,
    FN_PANRIGHT,
    FN_PANLEFT,
    FN_TILTUP,
    FN_TILTDOWN,
    FN_STOP,
    FN_ZOOMWIDE,
    FN_ZOOMTELE,
    FN_ZOOMSTOP,
    FN_POWERON,
    FN_POWEROFF,
    FN_COUNT
};
using DriverFunctions = uint64_t;
constexpr DriverFunctions functionBit(DriverFunction f) {
    return DriverFunctions{1} << f;
}
constexpr DriverFunctions ALL_DRIVER_FUNCTIONS = (DriverFunctions{1} << FN_COUNT) - 1;

// The process's table, acting on the default camera link.
using Vcc1Driver = DriverCalls<>;
// Completed here, before any template argument names one of its entries:
// clang 14 fails on a member of a specialisation that is not complete yet.
static_assert(sizeof(Vcc1Driver) > 0);

// The driver in use for the default camera link (the C interface's one
// camera); the serial line driver by default.
extern Vcc1Driver vcc1;

// The driver of every dialect on the default camera link: VCC1OPEN picks
// the port's dialect (and, for a "sim" setting, the built-in simulated head
// speaking it).
Vcc1Driver serialVcc1Driver();

// How many commands wait for their turn on the default link now (0 with no
// link): what tests and benchmarks of the stop-first order watch for.
int linkCommandsWaiting();

}  // namespace vz::devices
