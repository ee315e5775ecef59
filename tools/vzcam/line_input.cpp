#include "vzcam/line_input.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#ifdef VZCAM_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace vzcam_cli {

#ifdef VZCAM_HAVE_READLINE
namespace {

// readline's hooks are plain functions: they reach the one LineInput that
// reads through these.
const LineInput::Completer* activeCompleter = nullptr;
std::vector<std::string> pendingMatches;

char* nextMatch(const char*, int state) {
    // state serves as the index into pendingMatches; a null pointer ends the list.
    if (static_cast<size_t>(state) >= pendingMatches.size()) return nullptr;
    // readline frees each match itself, so it needs a malloc'd copy.
    return strdup(pendingMatches[static_cast<size_t>(state)].c_str());
}

// A character after an odd run of backslashes is taken as it stands, so
// that "front\ door" is one word to complete.
int quotedByBackslash(char* text, int index) {
    int backslashes = 0;
    while (index - backslashes > 0 && text[index - backslashes - 1] == '\\') ++backslashes;
    return backslashes % 2;
}

char** completeWord(const char* word, int start, int) {
    rl_attempted_completion_over = 1;  // never file names
    if (activeCompleter == nullptr) return nullptr;
    // readline starts a quoted word after its opening quote.
    const char quote = static_cast<char>(rl_completion_quote_character);
    const int before = quote != '\0' && start > 0 ? start - 1 : start;
    pendingMatches =
        (*activeCompleter)(std::string(rl_line_buffer, static_cast<size_t>(before)), word, quote);
    // "PanSpeed=" waits for its value: no blank after it.
    const bool valueFollows = pendingMatches.size() == 1 && !pendingMatches.front().empty() &&
                              pendingMatches.front().back() == '=';
    rl_completion_append_character = valueFollows ? '\0' : ' ';
    return rl_completion_matches(word, nextMatch);
}

}  // namespace
#endif

LineInput::LineInput(std::string prompt, Completer completer)
    : prompt_(std::move(prompt)),
      interactive_(isatty(STDIN_FILENO) != 0),
      completer_(std::move(completer)) {
#ifdef VZCAM_HAVE_READLINE
    if (interactive_ && completer_) {
        activeCompleter = &completer_;
        rl_attempted_completion_function = completeWord;
        // Words as the shell line reads them: blanks end a word, quotes and
        // backslashes keep them in it; readline closes an opened quote
        // after a single match.
        rl_completer_word_break_characters = const_cast<char*>(" \t\n");
        rl_completer_quote_characters = "\"'";
        rl_char_is_quoted_p = quotedByBackslash;
    }
#endif
}

LineInput::~LineInput() {
#ifdef VZCAM_HAVE_READLINE
    // Unhooks only its own completer, leaving one that a later LineInput has registered.
    if (activeCompleter == &completer_) {
        activeCompleter = nullptr;
        rl_attempted_completion_function = nullptr;
    }
#endif
}

std::optional<std::string> LineInput::next() {
#ifdef VZCAM_HAVE_READLINE
    if (interactive_) {
        char* line = readline(prompt_.c_str());
        if (line == nullptr) return std::nullopt;
        std::string text(line);
        std::free(line);
        // An empty line is returned to the caller but kept out of the history.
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
