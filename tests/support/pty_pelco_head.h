// A simulated Pelco-D receiver on a pseudo-terminal of this process, with
// the transcript of every frame each way and its time: what a test of
// motion reads the order and the timing of the line from.
#pragma once

#include <string>

#include "sim/head_transcript.h"
#include "sim/sim_camera.h"
#include "tests/support/served_pty.h"

namespace vz::test_support {

class PtyPelcoHead {
  public:
    // parameters: what follows the device in the setting (",address=2").
    explicit PtyPelcoHead(const std::string& parameters = "");
    ~PtyPelcoHead();
    PtyPelcoHead(const PtyPelcoHead&) = delete;
    PtyPelcoHead& operator=(const PtyPelcoHead&) = delete;

    bool ready() const { return !setting_.empty(); }
    // The port setting that reaches the receiver: "pelco-d:/dev/pts/N...".
    const std::string& setting() const { return setting_; }
    const std::string& path() const { return pty_.path(); }
    sim::HeadTranscript& transcript() { return transcript_; }
    sim::SimCamera& camera() { return camera_; }
    // The terminal goes away under whoever has it open.
    void vanish() { pty_.stop(); }

  private:
    sim::SimCamera camera_;
    sim::HeadTranscript transcript_;
    std::string setting_;
    ServedPty pty_;  // last: its thread stops first
};

}  // namespace vz::test_support
