// What a fuzz target that runs vzcamd's servers in its own process sets up
// first: a profile directory of its own (unless the run names one), the
// simulated camera and video, no SIGPIPE from a peer that went away, and
// only the server's errors in the log.
#pragma once

#include <csignal>
#include <cstdlib>

#include "vzcamd/logging.h"

namespace vzfuzz {

// profileTemplate: a writable mkdtemp pattern ("/tmp/name-XXXXXX") that
// lives as long as the process.
inline void prepareInProcessServer(char* profileTemplate) {
    if (std::getenv("VZCAM_PROFILE_DIR") == nullptr) {
        if (mkdtemp(profileTemplate) == nullptr) std::abort();
        setenv("VZCAM_PROFILE_DIR", profileTemplate, 1);
    }
    setenv("VZCAM_COM1", "sim", 1);
    setenv("VZCAM_VIDEO", "sim", 1);
    std::signal(SIGPIPE, SIG_IGN);
    vzcamd::setLogLevel(vzcamd::LogLevel::error);
}

}  // namespace vzfuzz
