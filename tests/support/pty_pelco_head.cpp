#include "tests/support/pty_pelco_head.h"

#include <poll.h>
#include <unistd.h>

#include <optional>

#include "devices/pelco_d_frames.h"
#include "devices/port_setting.h"
#include "sim/pelco_d_sim.h"

namespace vz::test_support {

namespace {

// Reads frames as they come and answers each whole one at once; the
// receiver's own timing is the model camera's travel.
void serve(int master, int wake, sim::SimCamera& camera, sim::PelcoDSimHead& head,
           sim::HeadTranscript& transcript) {
    devices::pelco_d::FrameReader reader;
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        reader.feed(std::string_view(buffer, static_cast<size_t>(n)));
        while (std::optional<std::string> frame = reader.next()) {
            transcript.note(true, *frame);
            std::string out;
            head.answer(*frame, out);
            // A silent receiver still carries the frames out: only its
            // answers are lost.
            if (out.empty() || camera.faults().silent) continue;
            transcript.note(false, out);
            if (write(master, out.data(), out.size()) < 0) return;
        }
    }
}

}  // namespace

PtyPelcoHead::PtyPelcoHead(const std::string& parameters) {
    if (pty_.path().empty()) return;
    const std::string setting = "pelco-d:" + pty_.path() + parameters;
    const devices::PortSettingResult parsed = devices::parsePortSetting(setting);
    if (!parsed.setting) return;
    const devices::PortSetting head = *parsed.setting;
    pty_.start([this, head](int master, int wake) {
        sim::PelcoDSimHead receiver(camera_, head);
        serve(master, wake, camera_, receiver, transcript_);
    });
    setting_ = setting;
}

PtyPelcoHead::~PtyPelcoHead() = default;

}  // namespace vz::test_support
