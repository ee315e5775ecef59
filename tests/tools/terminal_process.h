// A child on a pseudo-terminal, for what a program does only on a terminal
// (line editing, Tab completion): keys are written, the screen's bytes read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vz_tool_test {

class TerminalProcess {
  public:
    // TERM=dumb, so that the output holds few escape sequences.
    TerminalProcess(const std::vector<std::string>& argv,
                    const vz::test_support::Environment& environment);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    void type(const std::string& keys);
    // Reads until the output so far holds text, or the limit.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit);
    const std::string& output() const { return output_; }
    // Waits for exit; the exit status, or -1 when the child had to be killed.
    int finish(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string output_;
};

}  // namespace vz_tool_test
