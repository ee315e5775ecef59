// Texts from outside the tool (preset names, camera names, file names) on
// their way to the user: JSON needs valid UTF-8, and a terminal must not
// take a control character or an escape sequence in a name for a command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vzcam_cli {

bool isValidUtf8(std::string_view text);

// The body with every string made valid UTF-8, without losing a byte: a
// member string that is not valid UTF-8 gets each offending byte replaced
// by U+FFFD, and a sibling member "<key>_hex" with all of its bytes in
// lower-case hex. Strings in arrays are only replaced (the tool puts none
// from outside there).
nlohmann::json withValidUtf8(const nlohmann::json& body);

// The text for a terminal: printable UTF-8 as it is; a backslash as "\\";
// control characters (C0, DEL, C1) and bytes that are not UTF-8 as "\xNN",
// one per byte, so the text can be told back exactly.
std::string printableText(std::string_view text);

}  // namespace vzcam_cli
