// The text of an initialization file: [Section] lines, Key=Value lines,
// ";" comments and anything else, kept byte for byte. Section and key names
// compare without regard to ASCII case; blanks (spaces and tabs) around
// names and values do not count. The first matching section and, within it,
// the first matching key are the ones read and changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::platform {

// One Key=Value line to be written.
struct ProfileEntry {
    std::string key;
    std::string value;
};

// The values of several keys of one section, each as findProfileValue gives
// it, found in one pass over the text that keeps no list of its lines.
std::vector<std::optional<std::string>> findProfileValues(
    std::string_view text, std::string_view section, const std::vector<std::string_view>& keys);

// The value of key in section, blanks around it removed and a pair of
// matching quotes (single or double) around it removed; nothing when the
// section or the key is missing.
std::optional<std::string> findProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// The text with key set to value: the key's line replaced in place by
// Key=Value, or a new line after the last key of the section, or a new
// section at the end. New lines take the line ending the text already uses.
std::string withProfileValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

// The text with every entry set as withProfileValue sets one, in one pass:
// new keys follow in the order given.
std::string withProfileValues(std::string_view text, std::string_view section,
                              const std::vector<ProfileEntry>& entries);

// The text without the first line of key in section.
std::string withoutProfileKey(std::string_view text, std::string_view section,
                              std::string_view key);

// The text without the section: its header and every line up to the next
// section header.
std::string withoutProfileSection(std::string_view text, std::string_view section);

}  // namespace vz::platform
