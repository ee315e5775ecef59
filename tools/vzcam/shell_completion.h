// What Tab offers in the shell: command words first, then what the command
// takes (control names, option keys, preset names, its long options).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vzcam_cli {

// before: the words already typed; word: the start of the one being typed.
// presetNames is asked only when a preset name is wanted (after "go").
std::vector<std::string> shellCompletions(
    const std::vector<std::string>& before, const std::string& word,
    const std::function<std::vector<std::string>()>& presetNames);

}  // namespace vzcam_cli
