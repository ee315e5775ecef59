#include "sim/visca_sim_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "devices/visca_packets.h"
#include "sim/sim_io.h"
#include "sim/visca_sim_head.h"

namespace vz::sim {

namespace {

// How often a moving head looks whether its moves have ended.
constexpr int COMPLETION_POLL_MS = 10;
constexpr long BITS_PER_BYTE = 10;  // 8N1: start, eight data bits, stop

long byteTimeMicroseconds(size_t bytes, int baud) {
    if (baud <= 0) return 0;
    return static_cast<long>(bytes) * BITS_PER_BYTE * 1000000L / baud;
}

// Sends out after the faults' delay and the bytes' time on the line.
bool sendReplies(int fd, bool isSocket, const std::string& out, size_t received,
                 const SimCamera& camera, int baud, int wakeFd) {
    if (out.empty()) return true;
    const SimFaults faults = camera.faults();
    if (faults.silent) return true;
    if (faults.slowMs > 0 && !sleepUnlessWoken(faults.slowMs, wakeFd)) return false;
    const long lineTime = byteTimeMicroseconds(received + out.size(), baud);
    if (lineTime > 0 && !sleepUnlessWokenMicroseconds(lineTime, wakeFd)) return false;
    return writeAll(fd, isSocket, out);
}

}  // namespace

void serveViscaSim(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd) {
    const bool isSocket = isSocketFd(fd);
    const int baud = setting.dialect == devices::Dialect::Visca ? setting.baud : 0;
    ViscaSimHead head(camera, setting);
    devices::visca::PacketReader reader;
    char buffer[256];
    for (;;) {
        const int timeout = head.awaitingCompletion() ? COMPLETION_POLL_MS : POLL_MS;
        const WaitResult wait = waitFor(fd, POLLIN, wakeFd, timeout);
        if (wait == WaitResult::Woken || wait == WaitResult::Failed) return;
        std::string out;
        if (wait == WaitResult::Idle) {
            head.completeDue(SimCamera::Clock::now(), out);
            if (!sendReplies(fd, isSocket, out, 0, camera, baud, wakeFd)) return;
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        reader.feed(std::string_view(buffer, static_cast<size_t>(n)));
        while (std::optional<std::string> packet = reader.next()) {
            out.clear();
            head.answer(*packet, SimCamera::Clock::now(), out);
            if (!sendReplies(fd, isSocket, out, packet->size(), camera, baud, wakeFd)) return;
        }
    }
}

}  // namespace vz::sim
