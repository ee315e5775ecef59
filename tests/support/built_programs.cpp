/*
 * Joins program paths onto one build directory macro and takes a server's port from its first
 * output line.
 */
#include "tests/support/built_programs.h"

namespace vz::test_support {

std::string binaryDir() {
    return VZCAM_SUPPORT_BINARY_DIR;
}
std::string vzcamPath() {
    return binaryDir() + "/tools/vzcam/vzcam";
}
std::string vzcamdPath() {
    return binaryDir() + "/tools/vzcamd/vzcamd";
}
std::string vzcamSimPath() {
    return binaryDir() + "/tools/vzcam-sim/vzcam-sim";
}

uint16_t readListeningPort(ChildProcess& server, std::chrono::milliseconds limit) {
    const std::string line = server.readLine(limit).value_or("");
    server.closeOutput();
    const std::string prefix = "listening 127.0.0.1:";
    // A timeout or an early end leaves the line empty, which fails this test and gives 0.
    if (line.rfind(prefix, 0) != 0) return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

}  // namespace vz::test_support
