// "vzcam list --server HOST:PORT": the cameras of one vzcamd, read from its
// HTTP server's GET /api/cameras. A server of one camera lists one; a
// server too old to list its cameras answers 404, which is reported.
#pragma once

#include <string>

namespace vzcam_cli {

// Prints the cameras (human or JSON); returns the exit status: 0, or 1 when
// the server cannot be reached or does not list them.
int runServerCameraList(const std::string& server, bool json);

}  // namespace vzcam_cli
