// The interactive session: one handle open for many commands, so that the
// control lock means something.
#pragma once

#include "vzcam/command_request.h"

namespace vzcam_cli {

// Reads commands from standard input until quit or end of input. Returns
// 1 when the camera cannot be opened, or when input is not a terminal and a
// line failed (the lines after it still run); 0 otherwise.
int runShell(const GlobalOptions& global);

}  // namespace vzcam_cli
