// The library's one way to tell someone something that no result code
// carries: a port setting refused, a profile or ports file passed over.
// By default each line goes to standard error as "vzcam: LINE\n", in one
// write; a program with a log of its own (vzcamd, an application through
// VzSetLogHandler) takes the lines instead.
#pragma once

#include <string_view>

namespace vz::platform {

// The values are VZLOG_ERROR.. in include/vzcam.h.
enum class LogLevel : int { error = 0, warn = 1, info = 2, debug = 3 };

// Gets the level, the line without prefix or newline (valid for the call
// only) and the context given with it. May be called from any thread, with
// or without the library lock held, so it must not call back into the
// library.
using LogSink = void (*)(LogLevel level, const char* line, void* context);

// Null puts the standard-error default back. A line being written while the
// sink is replaced may still reach the one it replaces.
void setLogSink(LogSink sink, void* context);

// Takes no lock but the sink's own small one, so it may be called anywhere.
void logLine(LogLevel level, std::string_view line);

}  // namespace vz::platform
