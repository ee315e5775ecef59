#include "tests/support/pty_visca_head.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "devices/port_setting.h"
#include "sim/visca_sim_server.h"

namespace vz::test_support {

namespace {

// The slave side stays open here in raw mode, so that the line keeps its
// settings between the driver's opens.
std::string openRawPty(int* master, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return {};
    const char* name = ptsname(*master);
    if (name == nullptr) return {};
    const std::string path = name;
    *slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (*slave < 0 || tcgetattr(*slave, &tio) != 0) return {};
    cfmakeraw(&tio);
    if (tcsetattr(*slave, TCSANOW, &tio) != 0) return {};
    return path;
}

}  // namespace

PtyViscaHead::PtyViscaHead(const std::string& parameters) {
    const std::string path = openRawPty(&master_, &slave_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (path.empty() || wake_ < 0) return;
    const std::string setting = "visca:" + path + parameters;
    const devices::PortSettingResult parsed = devices::parsePortSetting(setting);
    if (!parsed.setting) return;
    const devices::PortSetting head = *parsed.setting;
    server_ = std::thread(
        [this, head] { sim::serveViscaSim(master_, camera_, head, wake_, &transcript_); });
    setting_ = setting;
}

PtyViscaHead::~PtyViscaHead() {
    if (server_.joinable()) {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        server_.join();
    }
    for (int fd : {master_, slave_, wake_}) {
        if (fd >= 0) close(fd);
    }
}

}  // namespace vz::test_support
