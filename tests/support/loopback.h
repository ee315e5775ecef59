// What the machine's loopback offers the network tests.
#pragma once

namespace vz::test_support {

// Whether a socket can be bound to the IPv6 loopback address ::1; containers
// without IPv6 have none, and their tests skip with that reason.
bool hasIpv6Loopback();

}  // namespace vz::test_support
