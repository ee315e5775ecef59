/*
 * Formats log lines and writes them to one descriptor, standard error or a log file. The level,
 * format, prefix switch and descriptor are process-wide atomics, so threads can log without a
 * lock. A line passes the level filter, gets its journal prefix if one is due, is formatted as
 * text or JSON, and is then written. Opening a log file changes the descriptor's number, while
 * reopening keeps the number and changes the file behind it.
 */
#include "vzcamd/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "include/vzcam.h"

namespace vzcamd {

namespace {

std::atomic<int> currentLevel{static_cast<int>(LogLevel::info)};
std::atomic<int> currentFormat{static_cast<int>(LogFormat::text)};
std::atomic<bool> journalPrefixes{false};
// The descriptor lines go to. A log file keeps its descriptor number for
// good: a reopen puts the new file under the same number (dup2), so a line
// written meanwhile never meets a closed descriptor.
std::atomic<int> logDescriptor{STDERR_FILENO};
// Set once before the threads start; event loop only afterwards.
std::string logPath;

// O_APPEND puts each write at the file's current end, so lines of several threads do not overwrite
// one another. On failure the result is negative and error is filled.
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

// syslog's priorities, which the journal reads from "<N>" at a line's start.
char journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return '3';
        case LogLevel::warn:
            return '4';
        case LogLevel::info:
            return '6';
        case LogLevel::debug:
            return '7';
    }
    return '6';
}

// A JSON string's content. Bytes that are not UTF-8 (a device name from
// the environment may hold any) become U+00XX, so the line stays JSON.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        // Printable ASCII is copied as it is; control characters and 0x7F fall through to the
        // escape below.
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        // A length of 0 sends the byte to the escape; a longer sequence is copied whole,
        // unescaped.
        const size_t length = byte >= 0x80 ? utf8SequenceLength(text, at) : 0;
        if (length > 0) {
            out += text.substr(at, length);
            at += length;
            continue;
        }
        out += "\\u00";
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
        ++at;
    }
    out += '"';
}

std::string utcTime(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    // floor rounds towards the past, so the milliseconds stay within 0 to 999 even before 1970:
    // -0.25 s becomes second -1 and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis.count()));
    return text;
}

}  // namespace

std::string formatLogLine(LogFormat format, LogLevel level, std::string_view message,
                          const LogFields& fields, std::chrono::system_clock::time_point time) {
    std::string line;
    // The text format leaves out the time and the fields; logAt has already put the field values
    // in the message.
    if (format == LogFormat::text) {
        line = "vzcamd: ";
        line += levelName(level);
        line += ": ";
        line += message;
        return line;
    }
    // The time and level need no escaping, being digits, punctuation and fixed words. The message
    // and fields can hold anything and go through appendJsonString.
    line =
        "{\"time\":\"" + utcTime(time) + "\",\"level\":\"" + levelName(level) + "\",\"message\":";
    appendJsonString(line, message);
    line += ",\"fields\":{";
    bool first = true;
    // Fields keep the order given, and a name given twice is written twice. Without fields the
    // object is an empty {}.
    for (const auto& [name, value] : fields) {
        if (!first) line += ',';
        first = false;
        appendJsonString(line, name);
        line += ':';
        appendJsonString(line, value);
    }
    line += "}}";
    return line;
}

void setLogFormat(LogFormat format) {
    currentFormat = static_cast<int>(format);
}

// The match is exact, case included; on false, format is left as it was.
bool parseLogFormat(std::string_view text, LogFormat& format) {
    if (text == "text") {
        format = LogFormat::text;
    } else if (text == "json") {
        format = LogFormat::json;
    } else {
        return false;
    }
    return true;
}

bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    uintmax_t device = 0;
    uintmax_t inode = 0;
    char rest = 0;
    // The trailing %c catches leftovers: "8:1234" converts two values and passes, "8:1234x"
    // converts three and is refused.
    if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2) {
        return false;
    }
    // The variable is inherited by child processes, even when their standard error has been
    // redirected, so its numbers are compared with the descriptor's real device and inode.
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) return false;
    return static_cast<uintmax_t>(status.st_dev) == device &&
           static_cast<uintmax_t>(status.st_ino) == inode;
}

void setJournalPrefixes(bool on) {
    journalPrefixes = on;
}

bool openLogFile(const std::string& path, std::string& error) {
    const int fd = openForAppend(path, error);
    // On failure neither the path nor the descriptor has changed, so lines go where they went
    // before.
    if (fd < 0) return false;
    logPath = path;
    logDescriptor = fd;
    return true;
}

bool reopenLogFile(std::string& error) {
    if (logPath.empty()) return true;
    // The new file is opened before the old one is given up, so a failure leaves logging on the
    // old file.
    const int fd = openForAppend(logPath, error);
    if (fd < 0) return false;
    // dup2 swaps the file under the kept number in one step, so logDescriptor needs no update and
    // the extra descriptor can be closed.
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
    // Severe levels have the lower numbers: at info (2), warn (1) passes and debug (3) does not.
    // Errors (0) pass at each level.
    return static_cast<int>(level) <= currentLevel.load();
}

void logLine(LogLevel level, std::string_view message, const LogFields& fields) {
    // logAt has tested this already, but logLine is also called directly, as for the library's
    // lines.
    if (!logEnabled(level)) return;
    // Read once, so that the choice of prefix and the write agree on the same descriptor.
    const int descriptor = logDescriptor.load();
    std::string line;
    if (journalPrefixes.load() && descriptor == STDERR_FILENO) {
        line = "<";
        line += journalPriority(level);
        line += '>';
    }
    line += formatLogLine(static_cast<LogFormat>(currentFormat.load()), level, message, fields,
                          std::chrono::system_clock::now());
    line += '\n';
    // One write per line: the camera thread and the event loop both log.
    const char* p = line.data();
    size_t left = line.size();
    // Normally one round is enough. A short write goes on from where it stopped; a failed one
    // drops the rest of the line, and the caller is not told.
    while (left > 0) {
        ssize_t n = ::write(descriptor, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool parseLogLevel(std::string_view text, LogLevel& level) {
    // The names come from levelName, so parsing and printing cannot drift apart. Without a match,
    // level is left untouched.
    for (LogLevel l : {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug}) {
        if (text == levelName(l)) {
            level = l;
            return true;
        }
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, ResultCode result) {
    // The parentheses around a code are the caller's to add.
    return out << "error " << result.code << ' ' << VzErrorName(result.code);
}

}  // namespace vzcamd
