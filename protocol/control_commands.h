// The command code that carries each VZCTRL_ control code on the wire. The
// client sends the command of a control code; the server maps a command code
// back to the control code it carries.
#pragma once

#include <cstdint>

#include "protocol/wire_format.h"

namespace vz::wire {

constexpr int CONTROL_CODE_COUNT = 16;

// Indexed by control code, VZCTRL_RESET (0) to VZCTRL_POWEROFF (15).
inline constexpr uint8_t COMMAND_OF_CONTROL[CONTROL_CODE_COUNT] = {
    RCODE_RESET,     RCODE_HOME,     RCODE_PANRIGHT,  RCODE_PANLEFT,
    RCODE_TILTUP,    RCODE_TILTDOWN, RCODE_STOP,      RCODE_ZOOMWIDE,
    RCODE_ZOOMTELE,  RCODE_ZOOMSTOP, RCODE_FOCUSAUTO, RCODE_FOCUSMANUAL,
    RCODE_FOCUSNEAR, RCODE_FOCUSFAR, RCODE_POWERON,   RCODE_POWEROFF,
};

// The control code that commandCode carries, or -1 for a command that
// carries none (start, status, lock, set position, move preset, unknown).
int controlOfCommand(uint8_t commandCode);

}  // namespace vz::wire
