// A network namespace of the test's own with only loopback, up, taking
// multicast and with the multicast range routed to it: discovery there
// reaches nothing but the test's own server and clients.
#pragma once

#include <string>

namespace onvif_test {

// Moves the calling thread, and every thread and process it starts from now
// on, into the new namespace. Call it before the test starts any thread.
// Returns the reason to skip when that is impossible (not root, no
// namespaces), empty on success; a namespace entered and not set up is
// also a test failure.
std::string enterLoopbackOnlyNetwork();

}  // namespace onvif_test
