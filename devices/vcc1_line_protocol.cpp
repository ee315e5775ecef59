/*
 * Writes commands as text lines, reads such lines back, and turns received bytes into 16-bit
 * replies. All number reading ends in feedReplyByte, a state machine that keeps its progress in
 * the caller's ReplyScanner, so a reply may arrive in pieces over several reads. For that to work,
 * the same scanner must be passed again for the next bytes of the same stream.
 */
#include "devices/vcc1_line_protocol.h"

#include <cctype>

namespace vz::devices {

namespace {

constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';

bool isBlank(uint8_t byte) {
    return byte == ' ' || byte == '\t';
}
bool isDigit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// The value of a line that ended in its current phase, if it is a number.
std::optional<int16_t> finishedValue(const ReplyScanner& s) {
    using Phase = ReplyScanner::Phase;
    // A line that ended in Lead was empty or blank, and one that ended in Sign had no digits;
    // neither is a number.
    if (s.phase != Phase::Digits && s.phase != Phase::Trail) return std::nullopt;
    if (s.overflow) return std::nullopt;
    // The magnitude may reach 32768 so that -32768 can be read; +32768 fails the range check
    // below.
    const int32_t value = s.negative ? -s.magnitude : s.magnitude;
    if (value < INT16_MIN || value > INT16_MAX) return std::nullopt;
    return static_cast<int16_t>(value);
}

}  // namespace

std::optional<int16_t> feedReplyByte(ReplyScanner& s, uint8_t byte) {
    using Phase = ReplyScanner::Phase;
    // Dropped before the phase is looked at, so the line feed of a "\r\n" ending does not spoil
    // the next reply.
    if (byte == LF) return std::nullopt;
    if (byte == CR) {
        const std::optional<int16_t> value = finishedValue(s);
        // Starts afresh after good and bad lines alike, so junk costs only its own line.
        s = ReplyScanner{};
        return value;
    }
    switch (s.phase) {
        case Phase::Lead:
            if (isBlank(byte)) return std::nullopt;
            if (byte == '+' || byte == '-') {
                s.negative = byte == '-';
                s.phase = Phase::Sign;
                return std::nullopt;
            }
            break;
        case Phase::Sign:
            break;
        case Phase::Digits:
            if (isBlank(byte)) {
                s.phase = Phase::Trail;
                return std::nullopt;
            }
            break;
        case Phase::Trail:
            if (isBlank(byte)) return std::nullopt;
            // A number cannot resume after a blank: "12 3" is junk, not 123.
            s.phase = Phase::Junk;
            return std::nullopt;
        case Phase::Junk:
            return std::nullopt;
    }
    if (!isDigit(byte)) {
        s.phase = Phase::Junk;
        return std::nullopt;
    }
    s.phase = Phase::Digits;
    // Anything past 32768 is out of range either way; stop accumulating.
    if (!s.overflow) {
        // Cannot overflow 32 bits: the largest magnitude carried on is 32768, and one more digit
        // makes at most 327689, which sets overflow and ends the adding.
        s.magnitude = s.magnitude * 10 + (byte - '0');
        if (s.magnitude > 32768) s.overflow = true;
    }
    return std::nullopt;
}

// Stops right after the reply's carriage return, so the caller can go on from consumed: "5\r7\r"
// gives 5 with 2 bytes consumed.
ReplyScan scanReply(ReplyScanner& scanner, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::optional<int16_t> value = feedReplyByte(scanner, bytes[i])) {
            return ReplyScan{value, i + 1};
        }
    }
    return ReplyScan{std::nullopt, count};
}

// Text without a closing carriage return gives nothing, even if it is all digits.
std::optional<int16_t> firstReplyValue(std::string_view bytes) {
    ReplyScanner scanner;
    return scanReply(scanner, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).value;
}

std::string formatCommandLine(std::string_view name) {
    std::string line(name);
    line += '\r';
    return line;
}

std::string formatCommandLine(std::string_view name, int16_t value) {
    std::string line(name);
    line += ' ';
    line += std::to_string(value);
    line += '\r';
    return line;
}

// " setpanpos 650" gives the name SETPANPOS and the value 650. With "SETPANPOS 1x", hasArgument is
// true but value stays empty, which tells a bad argument from a missing one.
CommandLine parseCommandLine(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isBlank(static_cast<uint8_t>(line[i]))) ++i;
    CommandLine command;
    while (i < line.size() && !isBlank(static_cast<uint8_t>(line[i]))) {
        command.name += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        ++i;
    }
    std::string_view rest = line.substr(i);
    while (!rest.empty() && isBlank(static_cast<uint8_t>(rest.front()))) rest.remove_prefix(1);
    if (rest.empty()) return command;
    command.hasArgument = true;
    std::string argument(rest);
    // The scanner gives a value only at a line end, so the removed carriage return is put back.
    argument += '\r';
    command.value = firstReplyValue(argument);
    return command;
}

}  // namespace vz::devices
