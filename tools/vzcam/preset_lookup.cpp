/*
 * Turns a preset name into its number by scanning the fixed array of presets. numbersWhere filters
 * the named presets with a caller's test; presetNumberByName runs it for exact equality and, only
 * if that finds nothing, again without regard to case. Anything but a single match becomes a
 * UsageFailure whose text comes from listed, with names passed through printableText.
 */
#include "vzcam/preset_lookup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "vzcam/text_escaping.h"
#include "vzcam/usage_failure.h"

namespace vzcam_cli {
namespace {

std::string nameOf(const CameraPreset& preset) {
    // strnlen stops at the field's size, so a name that fills it with no closing zero is still
    // read within bounds.
    return std::string(preset.name, strnlen(preset.name, sizeof preset.name));
}

bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename Match>
std::vector<int> numbersWhere(const CameraPreset (&presets)[VZ_PRESET_COUNT], Match match) {
    std::vector<int> found;
    for (int i = 0; i < VZ_PRESET_COUNT; ++i) {
        const std::string name = nameOf(presets[i]);
        // Unnamed presets are skipped, so an empty name matches nothing. Index 0 is preset 1.
        if (!name.empty() && match(name)) found.push_back(i + 1);
    }
    return found;
}

// 2 "door", 5 "Door": the presets given, or every named one.
std::string listed(const CameraPreset (&presets)[VZ_PRESET_COUNT], std::vector<int> numbers) {
    if (numbers.empty()) numbers = numbersWhere(presets, [](const std::string&) { return true; });
    if (numbers.empty()) return "no preset has a name";
    std::string text;
    for (int number : numbers) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(number) + " \"" + printableText(nameOf(presets[number - 1])) + "\"";
    }
    return text;
}

}  // namespace

int presetNumberByName(const CameraPreset (&presets)[VZ_PRESET_COUNT], std::string_view name) {
    std::vector<int> found =
        numbersWhere(presets, [&](const std::string& stored) { return stored == name; });
    // With 2 "door" and 5 "Door", "door" gives 2 at once, while "DOOR" matches both here and is
    // ambiguous.
    if (found.empty()) {
        found = numbersWhere(presets,
                             [&](const std::string& stored) { return sameNoCase(stored, name); });
    }
    const std::string shownName = printableText(std::string(name));
    if (found.size() > 1) {
        throw UsageFailure("preset name '" + shownName +
                           "' is ambiguous: " + listed(presets, found));
    }
    if (found.empty()) {
        throw UsageFailure("no preset is named '" + shownName + "' (" + listed(presets, {}) + ")");
    }
    return found.front();
}

}  // namespace vzcam_cli
