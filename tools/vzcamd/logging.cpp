#include "vzcamd/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "include/vzcam.h"

namespace vzcamd {

namespace {

std::atomic<int> currentLevel{static_cast<int>(LogLevel::info)};
// The descriptor lines go to. A log file keeps its descriptor number for
// good: a reopen puts the new file under the same number (dup2), so a line
// written meanwhile never meets a closed descriptor.
std::atomic<int> logDescriptor{STDERR_FILENO};
// Set once before the threads start; event loop only afterwards.
std::string logPath;

int openForAppend(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) error = "cannot open log file " + path + ": " + std::strerror(errno);
    return fd;
}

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

bool openLogFile(const std::string& path, std::string& error) {
    const int fd = openForAppend(path, error);
    if (fd < 0) return false;
    logPath = path;
    logDescriptor = fd;
    return true;
}

bool reopenLogFile(std::string& error) {
    if (logPath.empty()) return true;
    const int fd = openForAppend(logPath, error);
    if (fd < 0) return false;
    const int kept = ::dup2(fd, logDescriptor.load());
    ::close(fd);
    if (kept < 0) {
        error = "cannot reopen log file " + logPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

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
        ssize_t n = ::write(logDescriptor.load(), p, left);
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
