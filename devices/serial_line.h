// One command-and-answer exchange at a time over a line to the camera: a
// serial device in raw mode, or a socket to the built-in simulated camera.
// Every wait has a deadline; a line that fails is marked broken.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vz::devices {

struct SerialLine {
    int fd = -1;
    bool isSocket = false;  // send with MSG_NOSIGNAL; no termios
    bool broken = false;    // the device went away or an I/O call failed
};

constexpr std::chrono::milliseconds REPLY_TIMEOUT{500};

// Opens a serial device in raw mode, 9600 baud, 8N1, no flow control,
// non-blocking. Returns -1 when it cannot be opened or configured.
int openSerialDevice(const char* path);

// Drops unread input, sends the line and waits up to REPLY_TIMEOUT for a
// valid reply. Nothing when none came in time or the line broke.
std::optional<int16_t> exchangeLine(SerialLine& line, const std::string& command);

}  // namespace vz::devices
