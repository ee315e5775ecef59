#include "line_input.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#ifdef VZCAM_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace vzcam_cli {

LineInput::LineInput(std::string prompt)
    : prompt_(std::move(prompt)), interactive_(isatty(STDIN_FILENO) != 0) {}

std::optional<std::string> LineInput::next() {
#ifdef VZCAM_HAVE_READLINE
    if (interactive_) {
        char* line = readline(prompt_.c_str());
        if (line == nullptr) return std::nullopt;
        std::string text(line);
        std::free(line);
        if (!text.empty()) add_history(text.c_str());
        return text;
    }
#endif
    if (interactive_) {
        std::cout << prompt_ << std::flush;
    }
    std::string text;
    if (!std::getline(std::cin, text)) return std::nullopt;
    return text;
}

}  // namespace vzcam_cli
