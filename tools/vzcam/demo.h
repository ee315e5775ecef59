// The end-to-end demonstration: a camera server with the simulated camera,
// a remote and a local handle, presets, a tour, the lock, frames to PNG
// files and a summary table.
#pragma once

#include "vzcam/command_request.h"

namespace vzcam_cli {

// 0 when every step succeeded, 1 naming the first step that failed.
int runDemo(const GlobalOptions& global, const CommandRequest& request);

}  // namespace vzcam_cli
