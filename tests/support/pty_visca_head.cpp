/*
 * Parses the setting for a fresh pseudo-terminal, serves a VISCA head there on a thread, and finds
 * packets in the transcript that thread fills.
 */
#include "tests/support/pty_visca_head.h"

#include <optional>

#include "devices/port_setting.h"
#include "sim/visca_sim_server.h"
#include "tests/support/eventually.h"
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
    // Set last, so ready() stays false when the terminal or the setting's parsing failed and no
    // thread was started.
    setting_ = setting;
}

PtyViscaHead::~PtyViscaHead() = default;

std::optional<std::chrono::steady_clock::time_point> PtyViscaHead::firstHostPacketAfter(
    size_t mark, const std::function<bool(const std::string&)>& wanted,
    std::chrono::milliseconds limit) {
    std::optional<std::chrono::steady_clock::time_point> at;
    eventually(
        [&] {
            // Each try rescans from mark, so the earliest accepted packet wins; its recorded time
            // is returned, which the polling step does not blur.
            for (const sim::TranscriptEntry& e : transcript_.hostPacketsFrom(mark)) {
                if (wanted(e.bytes)) {
                    at = e.at;
                    return true;
                }
            }
            return false;
        },
        limit, std::chrono::microseconds(200));
    return at;
}

}  // namespace vz::test_support
