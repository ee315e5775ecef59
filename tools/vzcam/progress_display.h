// Progress of a move: a bar redrawn in place on a terminal, plain lines
// otherwise, or nothing.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "include/vzcam.h"

namespace vzcam_cli {

enum class ProgressStyle { Bar, Lines, Silent };

struct ProgressSink {
    ProgressStyle style = ProgressStyle::Silent;
    FILE* stream = nullptr;
};

// Human output: a bar when standard output is a terminal, lines otherwise.
// JSON output keeps standard output for the object: a bar on standard error
// when that is a terminal, else nothing.
ProgressSink chooseProgressSink(bool json);

class ProgressDisplay {
  public:
    ProgressDisplay(ProgressSink sink, std::string label);
    // fraction 0..1 of the way done.
    void update(double fraction, const CameraPosition& position);
    void finish(const char* outcome, const CameraPosition& position);

  private:
    ProgressSink sink_;
    std::string label_;
    int lastPercent_ = -1;
    CameraPosition lastPosition_{};
    std::chrono::steady_clock::time_point lastLine_{};
};

}  // namespace vzcam_cli
