// What /proc tells about a process: its open descriptors and its resident
// memory. Without a pid, the test's own process.
#pragma once

#include <sys/types.h>

namespace vz::test_support {

// The number of open descriptors; -1 when /proc cannot be read.
int openDescriptors();
int openDescriptors(pid_t pid);

// Resident memory in KiB; -1 when /proc cannot be read.
long residentKiB();
long residentKiB(pid_t pid);

}  // namespace vz::test_support
