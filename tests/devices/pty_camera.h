// Simulated cameras on real pseudo-terminals, for tests of the serial path:
// one served on a thread of the test, and one in the vzcam-sim program.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/sim_camera.h"
#include "tests/support/child_process.h"

namespace vz::devices::testing {

// Opens a pseudo-terminal pair with the slave side in raw mode. Fills master
// and slave (each -1 when it could not be opened) and returns the slave's
// path, empty on failure; the caller closes what was opened.
std::string openRawPty(int* master, int* slave);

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

    // Stops serving and closes both ends: the terminal goes away under
    // whoever still has it open.
    void vanish();

  private:
    sim::SimCamera camera_;
    int master_ = -1;
    int slave_ = -1;
    int wake_ = -1;
    std::string path_;
    std::thread server_;
};

// The vzcam-sim program with the given options, and the terminal it printed.
class SimProgram {
  public:
    explicit SimProgram(const std::vector<std::string>& options);
    ~SimProgram();
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    const std::string& path() const { return path_; }
    // Sends SIGTERM and waits (bounded) for the exit; the exit status, or -1.
    int stop();

  private:
    vz::test_support::ChildProcess child_;
    std::string path_;
};

}  // namespace vz::devices::testing
