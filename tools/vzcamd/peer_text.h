// Text a peer sent (a user name, a path, a header, a hello), as a log line
// may carry it: whoever sent it must not be able to begin a line of their
// own in the log, nor make one line of any length they like.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vzcamd {

// The text with every control byte, every byte that is not part of valid
// UTF-8, the backslash and the double quote escaped (\xNN, \\, \"), cut at
// limit bytes of the original with "…" and its whole length in bytes
// ("…(250000 bytes)"), so the result stays within a few times the limit.
std::string peerText(std::string_view text, size_t limit = 64);

// The length of the valid UTF-8 sequence that begins at text[at] (1 for
// ASCII), 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view text, size_t at);

}  // namespace vzcamd
