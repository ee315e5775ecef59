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
    char buffer[256];
    for (;;) {
        const WaitResult wait = waitFor(fd, POLLIN, wakeFd, POLL_MS);
        if (wait == WaitResult::Idle) continue;
        if (wait != WaitResult::Ready) return;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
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
            const SimFaults faults = camera.faults();
            if (faults.silent || !reply) continue;
            if (faults.slowMs > 0 && !sleepUnlessWoken(faults.slowMs, wakeFd)) return;
            if (!writeAll(fd, isSocket, std::to_string(*reply) + "\r")) return;
        }
    }
}

}  // namespace vz::sim
