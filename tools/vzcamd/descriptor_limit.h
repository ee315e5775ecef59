// Every connection costs a descriptor, and so do the camera link, the
// capture device, each profile write and the log. The server takes all the
// descriptors the system lets it have, and never admits so many connections
// that the camera or a profile write would find none left.
#pragma once

#include <cstddef>

namespace vzcamd {

// Descriptors kept free beyond those open at start: a profile write holds
// three at once (its lock, the new file, the directory), a camera reopen a
// few more, and an accept needs one before it can refuse.
constexpr size_t DESCRIPTOR_RESERVE = 16;

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit
// now in force.
size_t raiseDescriptorLimit();

// Descriptors open in this process now.
size_t openDescriptorCount();

// The connections that can be served with the descriptor limit when
// openNow are open already: the requested number or fewer, at least 1.
size_t connectionCapFor(size_t requested, size_t limit, size_t openNow);

}  // namespace vzcamd
