/*
 * Works out what Tab offers for a half-typed word. The word is first read as the line would read
 * it, the words before it decide which list of candidates applies, and those that begin alike are
 * escaped again for the open quote. The offer comes back sorted and without duplicates.
 */
#include "vzcam/shell_completion.h"

#include <algorithm>
#include <cctype>

#include "vzcam/argument_tables.h"
#include "vzcam/command_line.h"
#include "vzcam/shell_words.h"

namespace vzcam_cli {
namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    // The size test must come first: std::equal gets only the start of text and would read past
    // the end of a shorter one.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The casts are needed because tolower is undefined for negative values, which
               // bytes above 0x7F can be as plain char.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::vector<std::string> controlWords() {
    std::vector<std::string> words;
    for (int i = 0; i < controlNameCount; ++i) words.emplace_back(controlNames()[i].name);
    return words;
}

// "PanSpeed=": the value follows without a space.
std::vector<std::string> optionKeyWords() {
    std::vector<std::string> words;
    for (int i = 0; i < optionFieldCount; ++i)
        words.push_back(std::string(optionFields()[i].key) + "=");
    return words;
}

std::vector<std::string> candidates(const std::vector<std::string>& before, const std::string& word,
                                    const std::function<std::vector<std::string>()>& presetNames) {
    if (before.empty()) return shellCommandWords();
    const std::string& command = before.front();
    // Tested before the single commands, so that a dash after "go" brings options and does not ask
    // for the preset names.
    if (!word.empty() && word[0] == '-') return shellOptionWords(command);
    // before includes the command, so one word in it means that the first argument is being typed.
    const bool firstArgument = before.size() == 1;
    if (command == "control" && firstArgument) return controlWords();
    if (command == "options") return optionKeyWords();
    if (command == "help" && firstArgument) return shellCommandWords();
    if (command == "go" && firstArgument && presetNames) return presetNames();
    return {};
}

}  // namespace

std::vector<std::string> shellCompletions(
    const std::vector<std::string>& before, const std::string& word, char quote,
    const std::function<std::vector<std::string>()>& presetNames) {
    const std::string typed = typedShellWord(word, quote);
    std::vector<std::string> matches;
    for (const std::string& candidate : candidates(before, typed, presetNames)) {
        if (startsWithNoCase(candidate, typed))
            matches.push_back(escapedShellWord(candidate, quote));
    }
    // unique removes only equal neighbours, so the sort has to come first.
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    return matches;
}

}  // namespace vzcam_cli
