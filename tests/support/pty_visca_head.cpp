#include "tests/support/pty_visca_head.h"

#include "devices/port_setting.h"
#include "sim/visca_sim_server.h"
#include "tests/support/served_pty.h"

namespace vz::test_support {

PtyViscaHead::PtyViscaHead(const std::string& parameters) {
    if (pty_.path().empty()) return;
    const std::string setting = "visca:" + pty_.path() + parameters;
    const devices::PortSettingResult parsed = devices::parsePortSetting(setting);
    if (!parsed.setting) return;
    const devices::PortSetting head = *parsed.setting;
    pty_.start([this, head](int master, int wake) {
        sim::serveViscaSim(master, camera_, head, wake, &transcript_);
    });
    setting_ = setting;
}

PtyViscaHead::~PtyViscaHead() = default;

}  // namespace vz::test_support
