// The camera's line protocol: one command line out, one reply line back.
//
// A command is the driver function's name without its "VCC1" prefix, in upper
// case, then for the five setters one blank and the value in signed decimal,
// then a carriage return: "GETSTATUS\r", "SETPANPOS 650\r".
//
// A reply is one line: optional blanks, an optional sign, decimal digits that
// fit a signed 16-bit value, optional blanks, and a carriage return. Line
// feeds are ignored anywhere. Any other line is junk and is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::devices {

// Reader state for the reply being received; it never holds more than one
// partial line's verdict, so arbitrarily long junk costs no memory.
struct ReplyScanner {
    enum class Phase : uint8_t { Lead, Sign, Digits, Trail, Junk };
    Phase phase = Phase::Lead;
    bool negative = false;
    bool overflow = false;
    int32_t magnitude = 0;
};

// Feeds one received byte. Returns the value when the byte ends a valid
// reply line; nothing for every other byte, junk line ends included.
std::optional<int16_t> feedReplyByte(ReplyScanner& scanner, uint8_t byte);

struct ReplyScan {
    std::optional<int16_t> value;  // the first valid reply, if one ended
    size_t consumed;               // bytes read, up to and including its CR
};

// Feeds bytes until the first valid reply ends; the rest is left unread.
ReplyScan scanReply(ReplyScanner& scanner, const uint8_t* bytes, size_t count);

// The first valid reply in bytes, read from a fresh scanner.
std::optional<int16_t> firstReplyValue(std::string_view bytes);

// "NAME\r" or "NAME VALUE\r".
std::string formatCommandLine(std::string_view name);
std::string formatCommandLine(std::string_view name, int16_t value);

// A received command line (its CR already removed): the name, upper-cased,
// and the value after the first blank if there is a valid one.
struct CommandLine {
    std::string name;
    bool hasArgument = false;  // something follows the name
    std::optional<int16_t> value;
};
CommandLine parseCommandLine(std::string_view line);

}  // namespace vz::devices
