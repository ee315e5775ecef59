// Log lines on standard error or appended to a log file, one per event,
// filtered by a level.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "vzcamd/peer_text.h"

namespace vzcamd {

enum class LogLevel { error = 0, warn = 1, info = 2, debug = 3 };

// Lines above this level are dropped.
void setLogLevel(LogLevel level);
bool logEnabled(LogLevel level);

// Appends the log to the file from now on instead of standard error. False,
// with error filled, when it cannot be opened.
bool openLogFile(const std::string& path, std::string& error);
// Opens the log file again by its name, so that a log moved away (logrotate)
// is written anew; lines written meanwhile from any thread go to the old or
// the new file, never nowhere. True without a log file.
bool reopenLogFile(std::string& error);

// Writes "vzcamd: LEVEL: message" as one write, so lines never interleave.
void logLine(LogLevel level, std::string_view message);

bool parseLogLevel(std::string_view text, LogLevel& level);

// A library result code as a log line shows it, number and name:
// logAt(..., "(", ResultCode{result}, ")") gives "(error 1002 VZERR_CAMERAOPEN)".
struct ResultCode {
    int16_t code;
};
std::ostream& operator<<(std::ostream& out, ResultCode result);

// logAt(LogLevel::info, "client ", address, " closed"): the parts are only
// formatted when the level is enabled.
template <typename... Parts>
void logAt(LogLevel level, const Parts&... parts) {
    if (!logEnabled(level)) return;
    std::ostringstream text;
    (text << ... << parts);
    logLine(level, text.str());
}

}  // namespace vzcamd
