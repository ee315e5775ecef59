/*
 * Keeps one simulated camera per head number in a process-wide map and runs a server thread for
 * each open link. Starting a link makes a socket pair, gives one end to the thread and returns the
 * other to the driver. Stopping wakes the thread through an eventfd, joins it and closes the
 * server's descriptors, while the camera stays in the map for the next link. Forgetting a head
 * also drops its map entry.
 */
#include "sim/in_process_sim.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "platform/mutex.h"
#include "sim/pelco_d_sim.h"
#include "sim/sim_camera_server.h"
#include "sim/synthetic_scene.h"
#include "sim/visca_sim_server.h"

namespace vz::sim {

namespace {

// A joinable server means the link has not been stopped yet, even if the thread has already
// returned by itself; a new start fails until stopLink has joined it. The flag open is atomic so
// that a pose can be asked for without the mutex, which stopLink holds while it waits.
struct SimLinkState {
    platform::Mutex mutex;
    std::thread server GUARDED_BY(mutex);
    int serverFd GUARDED_BY(mutex) = -1;
    int wakeFd GUARDED_BY(mutex) = -1;
    std::atomic<bool> open{false};
};

struct SimHead {
    SimCamera camera;
    SimLinkState link;
};

// The heads by number. An entry is made on first use and stays until its
// camera link forgets it; the map's mutex is held only to find or drop one.
struct SimHeads {
    platform::Mutex mutex;
    std::map<uint32_t, std::shared_ptr<SimHead>> heads GUARDED_BY(mutex);
};

SimHeads& simHeads() {
    static SimHeads* s = new SimHeads;  // outlives static teardown
    return *s;
}

std::shared_ptr<SimHead> headOf(uint32_t head) {
    SimHeads& s = simHeads();
    platform::MutexLock lock(s.mutex);
    std::shared_ptr<SimHead>& entry = s.heads[head];
    if (!entry) entry = std::make_shared<SimHead>();
    return entry;
}

std::shared_ptr<SimHead> existingHead(uint32_t head) {
    SimHeads& s = simHeads();
    platform::MutexLock lock(s.mutex);
    const auto found = s.heads.find(head);
    return found != s.heads.end() ? found->second : nullptr;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void serve(int fd, SimCamera& camera, const devices::PortSetting& setting, int wakeFd) {
    if (setting.dialect == devices::Dialect::Line) {
        serveSimCamera(fd, camera, wakeFd);
    } else if (setting.dialect == devices::Dialect::PelcoD) {
        servePelcoDSim(fd, camera, setting, wakeFd);
    } else if (setting.dialect == devices::Dialect::ViscaIp) {
        serveViscaIpSim(fd, camera, setting, wakeFd);
    } else {
        serveViscaSim(fd, camera, setting, wakeFd);
    }
}

void stopLink(SimLinkState& s) {
    platform::MutexLock lock(s.mutex);
    s.open = false;
    if (!s.server.joinable()) return;
    // Makes wakeFd readable, the signal for the serving loop to return. The descriptors are closed
    // only after the join, because the thread uses them until then.
    const uint64_t one = 1;
    (void)!write(s.wakeFd, &one, sizeof one);
    s.server.join();
    closeIfOpen(s.serverFd);
    closeIfOpen(s.wakeFd);
}

}  // namespace

SimCamera& processSimCamera(uint32_t head) {
    // The entry stays in the map while its link may use it; the default
    // link's never goes.
    return headOf(head)->camera;
}

int startInProcessSim(uint32_t head, const SimFaults& faults, const devices::PortSetting& setting) {
    const std::shared_ptr<SimHead> entry = headOf(head);
    SimLinkState& s = entry->link;
    platform::MutexLock lock(s.mutex);
    if (s.server.joinable()) return -1;
    int ends[2];
    // VISCA over IP keeps its datagrams apart, as UDP does.
    const int type = setting.dialect == devices::Dialect::ViscaIp ? SOCK_DGRAM : SOCK_STREAM;
    if (socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    SimCamera& camera = entry->camera;
    camera.setFaults(faults);
    s.serverFd = ends[1];
    s.wakeFd = wakeFd;
    try {
        // The thread copies the descriptor numbers and the setting but holds only a reference to
        // the camera, so the head must outlive it. Both ways of ending a link keep a shared_ptr to
        // the head until the join is done.
        s.server = std::thread(
            [fd = ends[1], wakeFd, &camera, setting] { serve(fd, camera, setting, wakeFd); });
    } catch (...) {
        closeIfOpen(s.serverFd);
        closeIfOpen(s.wakeFd);
        close(ends[0]);
        return -1;
    }
    s.open = true;
    return ends[0];
}

void stopInProcessSim(uint32_t head) {
    if (const std::shared_ptr<SimHead> entry = existingHead(head)) stopLink(entry->link);
}

// The entry leaves the map under the map's mutex, but the link is stopped after that mutex is
// released, so waiting for one head's thread does not hold up calls for other heads.
void forgetInProcessSim(uint32_t head) {
    std::shared_ptr<SimHead> entry;
    {
        SimHeads& s = simHeads();
        platform::MutexLock lock(s.mutex);
        const auto found = s.heads.find(head);
        if (found == s.heads.end()) return;
        entry = std::move(found->second);
        s.heads.erase(found);
    }
    stopLink(entry->link);
}

std::optional<SimPose> inProcessSimCameraPose(uint32_t head) {
    const std::shared_ptr<SimHead> entry = existingHead(head);
    if (!entry || !entry->link.open) return std::nullopt;
    return entry->camera.pose();
}

void registerInProcessSim() {
    // Static, because the registration is given a pointer to it that must stay valid after this
    // function returns.
    static constexpr devices::SimulatedCamera provider{
        .openLink = startInProcessSim,
        .stopLink = stopInProcessSim,
        .forgetHead = forgetInProcessSim,
        .pose = inProcessSimCameraPose,
        .renderView = renderCameraView,
        .renderTestPattern = renderTestPattern,
    };
    devices::registerSimulatedCamera(&provider);
}

}  // namespace vz::sim
