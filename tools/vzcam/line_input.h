// Lines from standard input: with line editing and history on a terminal
// when readline is at hand, plain reads otherwise.
#pragma once

#include <optional>
#include <string>

namespace vzcam_cli {

class LineInput {
  public:
    explicit LineInput(std::string prompt);
    // The next line, or nothing at end of input.
    std::optional<std::string> next();

  private:
    std::string prompt_;
    bool interactive_;
};

}  // namespace vzcam_cli
