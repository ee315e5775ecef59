// Log lines on standard error or appended to a log file, one per event,
// filtered by a level.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vzcamd/peer_text.h"

namespace vzcamd {

enum class LogLevel { error = 0, warn = 1, info = 2, debug = 3 };

// text: "vzcamd: LEVEL: message"; json: one object per line with the time,
// the level, the message and its fields.
enum class LogFormat { text, json };

// Lines above this level are dropped.
void setLogLevel(LogLevel level);
bool logEnabled(LogLevel level);
void setLogFormat(LogFormat format);
bool parseLogFormat(std::string_view text, LogFormat& format);

// Whether standard error is the journal's stream: $JOURNAL_STREAM names
// its device and inode ("DEV:INODE"), as systemd sets it for a service.
bool standardErrorIsJournal();
// Lines written to standard error begin with the journal's priority
// ("<3>" error .. "<7>" debug) from now on; main sets it when
// standardErrorIsJournal(). A log file never carries them.
void setJournalPrefixes(bool on);

// Appends the log to the file from now on instead of standard error. False,
// with error filled, when it cannot be opened.
bool openLogFile(const std::string& path, std::string& error);
// Opens the log file again by its name, so that a log moved away (logrotate)
// is written anew; lines written meanwhile from any thread go to the old or
// the new file, never nowhere. True without a log file.
bool reopenLogFile(std::string& error);

// A named value of a line: in the text format only its value shows, in
// the message; in JSON it is in the message and among the fields too.
// logAt(..., "client ", LogField{"peer", address}, " closed").
struct LogField {
    std::string_view name;
    std::string value;
};
using LogFields = std::vector<std::pair<std::string_view, std::string>>;

// Writes "vzcamd: LEVEL: message" (or its JSON object) as one write, so
// lines never interleave.
void logLine(LogLevel level, std::string_view message, const LogFields& fields = {});

// The line as it is written, without the journal's prefix or the newline.
std::string formatLogLine(LogFormat format, LogLevel level, std::string_view message,
                          const LogFields& fields, std::chrono::system_clock::time_point time);

bool parseLogLevel(std::string_view text, LogLevel& level);

// A library result code as a log line shows it, number and name:
// logAt(..., "(", ResultCode{result}, ")") gives "(error 1002 VZERR_CAMERAOPEN)".
struct ResultCode {
    int16_t code;
};
std::ostream& operator<<(std::ostream& out, ResultCode result);

// logAt(LogLevel::info, "client ", address, " closed"): the parts are only
// formatted when the level is enabled.
namespace detail {
template <typename Part>
void appendPart(std::ostringstream& text, LogFields& fields, const Part& part) {
    if constexpr (std::is_same_v<Part, LogField>) {
        text << part.value;
        fields.emplace_back(part.name, part.value);
    } else {
        text << part;
    }
}
}  // namespace detail

template <typename... Parts>
void logAt(LogLevel level, const Parts&... parts) {
    if (!logEnabled(level)) return;
    std::ostringstream text;
    LogFields fields;
    (detail::appendPart(text, fields, parts), ...);
    logLine(level, text.str(), fields);
}

}  // namespace vzcamd
