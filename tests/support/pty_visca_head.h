// A simulated VISCA head at its line speed on a pseudo-terminal of this
// process: the head's own server (each reply waits the time its bytes and
// the packet's take at the setting's baud rate) on a thread, with the
// transcript of every packet each way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "sim/head_transcript.h"
#include "sim/sim_camera.h"
#include "tests/support/served_pty.h"

namespace vz::test_support {

class PtyViscaHead {
  public:
    // parameters: what follows the device in the setting (",baud=38400").
    explicit PtyViscaHead(const std::string& parameters = "");
    ~PtyViscaHead();
    PtyViscaHead(const PtyViscaHead&) = delete;
    PtyViscaHead& operator=(const PtyViscaHead&) = delete;

    bool ready() const { return !setting_.empty(); }
    // The port setting that reaches the head: "visca:/dev/pts/N...".
    const std::string& setting() const { return setting_; }
    sim::HeadTranscript& transcript() { return transcript_; }
    const std::string& path() const { return pty_.path(); }
    // The terminal goes away under whoever has it open.
    void vanish() { pty_.stop(); }
    sim::SimCamera& camera() { return camera_; }
    // When the first packet from the host after transcript entry `mark`
    // that `wanted` accepts reached the head; none within `limit`.
    std::optional<std::chrono::steady_clock::time_point> firstHostPacketAfter(
        size_t mark, const std::function<bool(const std::string&)>& wanted,
        std::chrono::milliseconds limit);

  private:
    sim::SimCamera camera_;
    sim::HeadTranscript transcript_;
    std::string setting_;
    ServedPty pty_;  // last: its thread stops first
};

}  // namespace vz::test_support
