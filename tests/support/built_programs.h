// The programs of this build, and vzcamd's report of the port it bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/child_process.h"

namespace vz::test_support {

// The build's binary directory.
std::string binaryDir();
std::string vzcamPath();
std::string vzcamdPath();
std::string vzcamSimPath();

// Reads vzcamd's first line, "listening 127.0.0.1:PORT", within the limit
// and closes its standard output; the port, or 0 when the line is another.
uint16_t readListeningPort(ChildProcess& server, std::chrono::milliseconds limit);

}  // namespace vz::test_support
