// The one control-code table that the client and the server both use,
// against the command codes the wire carries.
#include "protocol/control_commands.h"

#include <gtest/gtest.h>

#include "include/vzcam.h"

namespace vz::wire {
namespace {

TEST(ControlCommands, EachControlCodeGoesOutAsItsCommandAndComesBack) {
    struct Case {
        int control;
        uint8_t command;
    };
    const Case cases[] = {
        {VZCTRL_RESET, 3},      {VZCTRL_HOME, 4},       {VZCTRL_PANRIGHT, 6},
        {VZCTRL_PANLEFT, 7},    {VZCTRL_TILTUP, 8},     {VZCTRL_TILTDOWN, 9},
        {VZCTRL_STOP, 5},       {VZCTRL_ZOOMWIDE, 11},  {VZCTRL_ZOOMTELE, 12},
        {VZCTRL_ZOOMSTOP, 10},  {VZCTRL_FOCUSAUTO, 15}, {VZCTRL_FOCUSMANUAL, 16},
        {VZCTRL_FOCUSNEAR, 17}, {VZCTRL_FOCUSFAR, 18},  {VZCTRL_POWERON, 13},
        {VZCTRL_POWEROFF, 14},
    };
    ASSERT_EQ(std::size(cases), static_cast<size_t>(CONTROL_CODE_COUNT));
    for (const Case& c : cases) {
        EXPECT_EQ(COMMAND_OF_CONTROL[c.control], c.command) << "control code " << c.control;
        EXPECT_EQ(controlOfCommand(c.command), c.control) << "command " << int(c.command);
    }
}

TEST(ControlCommands, CommandsThatCarryNoControlCodeMapToNone) {
    // Start, status, lock, set position, move preset, and codes no one sends.
    for (int command : {1, 65, 33, 32, 34, 0, 2, 19, 31, 255}) {
        EXPECT_EQ(controlOfCommand(static_cast<uint8_t>(command)), -1) << "command " << command;
    }
}

}  // namespace
}  // namespace vz::wire
