// Simulated cameras on real pseudo-terminals, for tests of the serial path:
// one served on a thread of the test, a head of any dialect that records
// what it is sent, and one in the vzcam-sim program.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devices/port_setting.h"
#include "devices/vcc1_driver.h"
#include "sim/sim_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/served_pty.h"
#include "tests/support/temp_dir.h"

namespace vz::devices::testing {

using test_support::openRawPty;

// Bytes as upper-case hex pairs separated by blanks, for transcripts.
std::string hexBytes(std::string_view bytes);

// A pseudo-terminal whose master side a thread serves with a camera.
class PtyCamera {
  public:
    PtyCamera();
    ~PtyCamera();
    PtyCamera(const PtyCamera&) = delete;
    PtyCamera& operator=(const PtyCamera&) = delete;

    bool ready() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    sim::SimCamera& camera() { return camera_; }

    // The camera's device: a link to the terminal, of a name no other
    // terminal takes.
    // Stops serving and closes both ends, and removes the link: the terminal
    // goes away under whoever still has it open.
    void vanish();

  private:
    sim::SimCamera camera_;
    test_support::TempDir dir_;
    std::string path_;
    test_support::ServedPty pty_;  // last: its thread stops first
};

// A simulated head on a pseudo-terminal that records every byte it is sent
// and answers with what its dialect's responder writes. The responder is
// made on the serving thread and called with each chunk read, and with an
// empty chunk every pollMs (for replies that come with time: completions).
class RecordingPtyHead {
  public:
    using Responder = std::function<void(std::string_view chunk, std::string& out)>;
    using MakeResponder = std::function<Responder(const PortSetting&, sim::SimCamera&)>;

    // dialect: the setting's prefix ("visca"); parameters follow the path.
    RecordingPtyHead(const std::string& dialect, const std::string& parameters, int pollMs,
                     MakeResponder make);
    ~RecordingPtyHead();
    RecordingPtyHead(const RecordingPtyHead&) = delete;
    RecordingPtyHead& operator=(const RecordingPtyHead&) = delete;

    const std::string& setting() const { return setting_; }
    sim::SimCamera& camera() { return camera_; }
    std::string takeReceived();
    // A command that does not wait for the head may still be on the way:
    // waits (at most 2 s) until count bytes have come.
    std::string takeReceived(size_t count);
    void vanish() { pty_.stop(); }

  private:
    void serve(int master, int wake, const PortSetting& setting, int pollMs,
               const MakeResponder& make);

    sim::SimCamera camera_;
    std::string setting_;
    std::mutex mutex_;
    std::string received_;
    test_support::ServedPty pty_;  // last: its thread stops first
};

// One row of a dialect's byte transcripts: a driver call with the setting's
// parameters, the bytes it sends (hex) and what it answers.
struct DriverTranscript {
    const char* what;
    const char* parameters;
    std::function<int16_t(const Vcc1Driver&)> call;
    const char* sent;
    int16_t result;
};

// The vzcam-sim program with the given options, and the terminal it printed.
class SimProgram {
  public:
    explicit SimProgram(const std::vector<std::string>& options);
    ~SimProgram();
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    // The line the program printed: its terminal's setting, or a network
    // head's address.
    const std::string& printed() const { return printed_; }
    // The same, with the terminal reached through a link of its own name
    // that stop() removes (a freed terminal's number is soon another's).
    const std::string& path() const { return path_; }
    // Sends SIGTERM and waits (bounded) for the exit; the exit status, or -1.
    int stop();

  private:
    vz::test_support::ChildProcess child_;
    test_support::TempDir dir_;
    std::string printed_;
    std::string path_;
    std::string link_;
};

}  // namespace vz::devices::testing
