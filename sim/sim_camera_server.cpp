/*
 * Collects bytes into lines ended by CR, has the camera answer each and writes the number back
 * with a CR. The partial line outlives each read, so a command may arrive in pieces.
 */
#include "sim/sim_camera_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "sim/sim_io.h"

namespace vz::sim {

namespace {

// Longer than any command with its value; longer lines are junk.
constexpr size_t MAX_LINE = 64;

}  // namespace

void serveSimCamera(int fd, SimCamera& camera, int wakeFd) {
    const bool isSocket = isSocketFd(fd);
    std::string line;
    bool overlong = false;
    for (;;) {
        std::string received;
        const ReadResult got = readAvailable(fd, wakeFd, POLL_MS, received);
        if (got == ReadResult::End) return;
        for (const char c : received) {
            // Line feeds are dropped, so lines ending in CR LF work too.
            if (c == '\n') continue;
            if (c != '\r') {
                if (line.size() < MAX_LINE) {
                    line += c;
                } else {
                    // The excess is discarded but remembered, so that a cut-off line is refused
                    // below and never run as a command.
                    overlong = true;
                }
                continue;
            }
            const std::optional<int16_t> reply =
                overlong ? std::optional<int16_t>(-1) : camera.answer(line);
            line.clear();
            overlong = false;
            // A silent camera gives no reply, yet the link stays open.
            if (!reply) continue;
            // The line protocol's sockets and terminals carry no line time.
            if (!sendAfterLineTime(fd, isSocket, std::to_string(*reply) + "\r", 0, camera.faults(),
                                   0, wakeFd))
                return;
        }
    }
}

}  // namespace vz::sim
