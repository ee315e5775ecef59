// Pseudo-terminals for tests and benchmarks of the serial path: a raw pair,
// and one whose master side a thread of the process serves.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vz::test_support {

// Opens a pseudo-terminal pair with the slave side in raw mode. Fills master
// and slave (each -1 when it could not be opened) and returns the slave's
// path, empty on failure; the caller closes what was opened.
std::string openRawPty(int* master, int* slave);

// A raw pseudo-terminal whose master side a thread serves until stop(). The
// slave side stays open here, so that the line keeps its settings between a
// driver's opens.
class ServedPty {
  public:
    ServedPty();
    ~ServedPty();
    ServedPty(const ServedPty&) = delete;
    ServedPty& operator=(const ServedPty&) = delete;

    // The slave's path; empty when the terminal could not be made.
    const std::string& path() const { return path_; }
    // Runs serve(master, wake) on the thread; serve returns once wake (an
    // event descriptor) is readable.
    void start(std::function<void(int master, int wake)> serve);
    // Wakes the thread, waits for it and closes both ends: the terminal goes
    // away under whoever still has it open.
    void stop();

  private:
    int master_ = -1, slave_ = -1, wake_ = -1;
    std::string path_;
    std::thread server_;
};

}  // namespace vz::test_support
