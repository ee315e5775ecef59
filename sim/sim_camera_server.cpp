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

// The line protocol's sockets and terminals carry no line time. A split
// answer holds the head until its rest is out, as a head that answers one
// question at a time does.
bool sendAnswer(int fd, bool isSocket, const std::string& answer, const SimFaults& faults,
                int wakeFd) {
    if (faults.splitLateMs <= 0 || answer.size() < 2 || faults.silent) {
        return sendAfterLineTime(fd, isSocket, answer, 0, faults, 0, wakeFd);
    }
    return sendAfterLineTime(fd, isSocket, answer.substr(0, 1), 0, faults, 0, wakeFd) &&
           sleepUnlessWoken(faults.splitLateMs, wakeFd) && writeAll(fd, isSocket, answer.substr(1));
}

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
            if (c == '\n') continue;
            if (c != '\r') {
                if (line.size() < MAX_LINE) {
                    line += c;
                } else {
                    overlong = true;
                }
                continue;
            }
            const std::optional<int16_t> reply =
                overlong ? std::optional<int16_t>(-1) : camera.answer(line);
            line.clear();
            overlong = false;
            if (!reply) continue;
            if (!sendAnswer(fd, isSocket, std::to_string(*reply) + "\r", camera.faults(), wakeFd))
                return;
        }
    }
}

}  // namespace vz::sim
