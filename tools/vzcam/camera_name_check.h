// Camera names checked before the library sees them: the library takes any
// name that is not a COM port for a server's host name, so a port out of
// range or a device path would reach the name service and come back as
// "host not found".
#pragma once

#include <optional>
#include <string>

namespace vzcam_cli {

// What is wrong with the name given to --camera, or nothing when it is a
// port name, "sim", HOST[:PORT] or a bracketed IPv6 form (checked by the
// library).
std::optional<std::string> cameraNameProblem(const std::string& name);

}  // namespace vzcam_cli
