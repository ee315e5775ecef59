// The simulated heads' waits and writes on their descriptor: each wait also
// ends when a wake descriptor becomes readable, so a server stops at once.
#pragma once

#include <string>

namespace vz::sim {

// Poll period; the wake descriptor ends a wait early.
constexpr int POLL_MS = 1000;
constexpr int WRITE_TIMEOUT_MS = 2000;

enum class WaitResult { Ready, Idle, Woken, Failed };

// Waits until fd is ready for events, or wakeFd (-1: none) is readable.
WaitResult waitFor(int fd, short events, int wakeFd, int timeoutMs);

// Sleeps ms, ending early when woken; false when woken.
bool sleepUnlessWoken(int ms, int wakeFd);
bool sleepUnlessWokenMicroseconds(long us, int wakeFd);

// Writes all bytes, each wait at most WRITE_TIMEOUT_MS; false on failure.
bool writeAll(int fd, bool isSocket, const std::string& bytes);

bool isSocketFd(int fd);

}  // namespace vz::sim
