// One command-and-answer exchange at a time over a line to the camera: a
// serial device in raw mode, or a socket to the built-in simulated camera.
// Every wait has a deadline; a line that fails is marked broken.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::devices {

struct SerialLine {
    int fd = -1;
    bool isSocket = false;  // send with MSG_NOSIGNAL; no termios
    bool broken = false;    // the device went away or an I/O call failed
    // A reply ran past its deadline with part of its line received: the rest
    // of that line, whenever it comes, belongs to no question.
    bool lateReplyOwed = false;
};

constexpr std::chrono::milliseconds REPLY_TIMEOUT{500};
// What is read of a late reply's rest before the command goes out anyway: a
// head that babbles without end costs one reply timeout, not the link.
constexpr size_t LATE_REPLY_LIMIT = 256;

// Opens a serial device in raw mode, 8N1, no flow control, non-blocking, at
// the given speed (one of termios's). Returns -1 when it cannot be opened or
// configured.
int openSerialDevice(const char* path, int baud = 9600);

// Connects a non-blocking TCP stream to host:port within REPLY_TIMEOUT,
// the name looked up within LOOKUP_TIMEOUT (devices/host_lookup.h); -1 when
// it cannot.
int openTcpStream(const std::string& host, uint16_t port);

// A UDP socket connected to host:port (so that only its datagrams are
// read); -1 when the name does not resolve within LOOKUP_TIMEOUT or the
// socket cannot be made.
int openUdpPeer(const std::string& host, uint16_t port);

enum class LinkIo { Done, TimedOut, Broken };

// Drops input that is already there; false when the line broke.
bool discardInput(SerialLine& line);

// Writes all bytes by the deadline.
LinkIo writeBytes(SerialLine& line, std::string_view bytes,
                  std::chrono::steady_clock::time_point deadline);

// Waits until some bytes arrive, or the deadline, and appends what one read
// gives to out.
LinkIo readBytes(SerialLine& line, std::string& out,
                 std::chrono::steady_clock::time_point deadline);

// Drops unread input, sends the line and waits up to REPLY_TIMEOUT for a
// valid reply. Nothing when none came in time or the line broke. A reply cut
// off by its deadline is dropped up to its CR: the next exchange first waits
// (at most REPLY_TIMEOUT, LATE_REPLY_LIMIT bytes) for that end, and a line
// still unfinished then is skipped up to its CR in the reply awaited, so it
// is never taken for the next question's answer.
std::optional<int16_t> exchangeLine(SerialLine& line, const std::string& command);

}  // namespace vz::devices
