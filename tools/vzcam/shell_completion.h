// What Tab offers in the shell: command words first, then what the command
// takes (control names, option keys, preset names, its long options).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vzcam_cli {

// before: the words already typed, as the line reads them; word: the start
// of the one being typed, as typed, inside the quote given ('\0': none).
// The matches come escaped for that quote, so that "Front door" is offered
// as Front\ door. presetNames is asked only when a preset name is wanted
// (after "go").
std::vector<std::string> shellCompletions(
    const std::vector<std::string>& before, const std::string& word, char quote,
    const std::function<std::vector<std::string>()>& presetNames);

}  // namespace vzcam_cli
