// What the machine's loopback offers the network tests.
#pragma once

#include <cstdint>

namespace vz::test_support {

// Whether a socket can be bound to the IPv6 loopback address ::1; containers
// without IPv6 have none, and their tests skip with that reason.
bool hasIpv6Loopback();

// A client socket connected to 127.0.0.1:port with Nagle off, -1 when
// refused. receiveBuffer, when given, is set before connecting, so that the
// window the server sees is that small.
int connectLoopback(uint16_t port, int receiveBuffer = 0);

}  // namespace vz::test_support
