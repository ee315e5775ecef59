#include "logging.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "vzcam.h"

namespace vzcamd {

namespace {

std::atomic<int> currentLevel{static_cast<int>(LogLevel::info)};

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "error";
        case LogLevel::warn:
            return "warn";
        case LogLevel::info:
            return "info";
        case LogLevel::debug:
            return "debug";
    }
    return "?";
}

}  // namespace

void setLogLevel(LogLevel level) {
    currentLevel = static_cast<int>(level);
}

bool logEnabled(LogLevel level) {
    return static_cast<int>(level) <= currentLevel.load();
}

void logLine(LogLevel level, std::string_view message) {
    if (!logEnabled(level)) return;
    std::string line = "vzcamd: ";
    line += levelName(level);
    line += ": ";
    line += message;
    line += '\n';
    // One write per line: the camera thread and the event loop both log.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool parseLogLevel(std::string_view text, LogLevel& level) {
    for (LogLevel l : {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug}) {
        if (text == levelName(l)) {
            level = l;
            return true;
        }
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, ResultCode result) {
    return out << "error " << result.code << ' ' << VzErrorName(result.code);
}

}  // namespace vzcamd
