// What /proc tells about a process: its open descriptors, its resident
// memory and how often its threads were woken. Without a pid, the test's own
// process.
#pragma once

#include <sys/types.h>

#include <map>

namespace vz::test_support {

// The number of open descriptors; -1 when /proc cannot be read.
int openDescriptors();
int openDescriptors(pid_t pid);

// Resident memory in KiB; -1 when /proc cannot be read.
long residentKiB();
long residentKiB(pid_t pid);

// Context switches, voluntary and not, so far: each is one wake-up of the
// thread. Of the calling thread; -1 when /proc cannot be read.
long threadContextSwitches();
// The same for every thread of a process, by thread id.
std::map<pid_t, long> contextSwitchesByThread(pid_t pid);

}  // namespace vz::test_support
