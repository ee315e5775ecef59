/*
 * Inverts COMMAND_OF_CONTROL by linear search: RCODE_STOP (5) gives index 6, unlisted codes -1.
 */
#include "protocol/control_commands.h"

namespace vz::wire {

int controlOfCommand(uint8_t commandCode) {
    for (int control = 0; control < CONTROL_CODE_COUNT; ++control) {
        if (COMMAND_OF_CONTROL[control] == commandCode) return control;
    }
    return -1;
}

}  // namespace vz::wire
