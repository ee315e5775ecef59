// The simulated heads' waits and writes on their descriptor: each wait also
// ends when a wake descriptor becomes readable, so a server stops at once.
#pragma once

#include <cstddef>
#include <string>

#include "sim/head_transcript.h"
#include "sim/sim_camera.h"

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

enum class ReadResult { Data, Idle, End };

// Waits up to timeoutMs for bytes on fd and appends what one read gives to
// out: Idle when none came, End when the peer went away, a call failed or
// wakeFd became readable.
ReadResult readAvailable(int fd, int wakeFd, int timeoutMs, std::string& out);

// A head's replies, as a line gives them: after the faults' delay (slow=)
// and the line time of the packet received and of the replies at the baud
// rate (0: no line time); nothing from a silent head. Noted in the
// transcript, when given, as they go. False when woken or the write failed.
bool sendAfterLineTime(int fd, bool isSocket, const std::string& replies, size_t received,
                       const SimFaults& faults, int baud, int wakeFd,
                       HeadTranscript* transcript = nullptr);

}  // namespace vz::sim
