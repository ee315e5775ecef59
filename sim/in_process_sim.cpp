#include "sim/in_process_sim.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/mutex.h"
#include "sim/pelco_d_sim.h"
#include "sim/sim_camera_server.h"
#include "sim/synthetic_scene.h"
#include "sim/visca_sim_server.h"

namespace vz::sim {

namespace {

struct SimLinkState {
    platform::Mutex mutex;
    std::thread server GUARDED_BY(mutex);
    int serverFd GUARDED_BY(mutex) = -1;
    int wakeFd GUARDED_BY(mutex) = -1;
    std::atomic<bool> open{false};
};

SimLinkState& linkState() {
    static SimLinkState* s = new SimLinkState;  // outlives static teardown
    return *s;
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

}  // namespace

SimCamera& processSimCamera() {
    static SimCamera* camera = new SimCamera;  // outlives static teardown
    return *camera;
}

int startInProcessSim(const SimFaults& faults, const devices::PortSetting& setting) {
    SimLinkState& s = linkState();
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
    SimCamera& camera = processSimCamera();
    camera.setFaults(faults);
    s.serverFd = ends[1];
    s.wakeFd = wakeFd;
    try {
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

void stopInProcessSim() {
    SimLinkState& s = linkState();
    platform::MutexLock lock(s.mutex);
    s.open = false;
    if (!s.server.joinable()) return;
    const uint64_t one = 1;
    (void)!write(s.wakeFd, &one, sizeof one);
    s.server.join();
    closeIfOpen(s.serverFd);
    closeIfOpen(s.wakeFd);
}

std::optional<SimPose> inProcessSimCameraPose() {
    if (!linkState().open) return std::nullopt;
    return processSimCamera().pose();
}

void registerInProcessSim() {
    static constexpr devices::SimulatedCamera provider{startInProcessSim, stopInProcessSim,
                                                       inProcessSimCameraPose, renderCameraView,
                                                       renderTestPattern};
    devices::registerSimulatedCamera(&provider);
}

}  // namespace vz::sim
