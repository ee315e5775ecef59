// The words of a shell line as a POSIX shell reads them, so that a preset
// name with a blank can be given quoted ("Front door", 'Front door') or
// escaped (Front\ door), and the completion offers it in a form the line
// reads back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vzcam_cli {

struct ShellWords {
    std::vector<std::string> words;
    std::optional<std::string> problem;  // an unclosed quote, a trailing backslash
};

// Blanks separate words; '...' keeps everything, "..." keeps everything
// but \" and \\, and a backslash outside quotes keeps the next character.
ShellWords splitShellWords(const std::string& line);

// The word as it must be typed outside quotes (inside: within that quote
// character) to be read back as it stands.
std::string escapedShellWord(const std::string& word, char quote = '\0');

// A word being typed, as the line would read it once ended: escapes taken
// out (the word is outside quotes unless quote says which).
std::string typedShellWord(const std::string& typed, char quote = '\0');

}  // namespace vzcam_cli
