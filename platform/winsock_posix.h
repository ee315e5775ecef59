// "WINSOCK.DLL" of this platform: the thirteen Windows Sockets 1.1
// procedures the library binds, on top of POSIX sockets (IPv4 and IPv6),
// plus the optional descriptor and address look-ups of platform/winsock.h. Registered with the
// module loader by default.
#pragma once

#include "platform/module_loader.h"
#include "platform/winsock.h"

namespace vz::platform {

// The module's procedure table, by Windows Sockets name.
const ModuleTable& posixWinsockModule();

// Outstanding WSAStartup calls (started minus cleaned up), process-wide.
int winsockStartupCount();
// Socket handles currently open (closed handles whose descriptor is still
// held by a running call are not counted).
int winsockOpenSocketCount();

}  // namespace vz::platform
