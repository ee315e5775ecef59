// Lines from standard input: with line editing, history and Tab completion
// on a terminal when readline is at hand, plain reads otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vzcam_cli {

class LineInput {
  public:
    // The candidates for the word being typed, from the line before it, as
    // they are to be put in: quote is the quote the word was opened with,
    // or '\0' (lineBeforeWord ends before that quote).
    using Completer = std::function<std::vector<std::string>(const std::string& lineBeforeWord,
                                                             const std::string& word, char quote)>;

    explicit LineInput(std::string prompt, Completer completer = {});
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    // The next line, or nothing at end of input.
    std::optional<std::string> next();
    // Standard input is a terminal.
    bool interactive() const { return interactive_; }

  private:
    std::string prompt_;
    bool interactive_;
    Completer completer_;
};

}  // namespace vzcam_cli
