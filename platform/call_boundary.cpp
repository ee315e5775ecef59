#include "platform/call_boundary.h"

#include <cstdio>
#include <exception>
#include <new>

#include "platform/error_detail.h"
#include "platform/library_log.h"

namespace vz::platform {

void noteEscapedException(const char* callName) noexcept {
    // Built in a fixed buffer: the failure being noted may be that memory
    // ran out.
    char reason[200];
    try {
        throw;
    } catch (const std::bad_alloc&) {
        std::snprintf(reason, sizeof reason, "out of memory");
    } catch (const std::exception& e) {
        std::snprintf(reason, sizeof reason, "internal failure: %s", e.what());
    } catch (...) {
        std::snprintf(reason, sizeof reason, "internal failure");
    }
    setErrorDetail(reason);
    try {
        char line[256];
        std::snprintf(line, sizeof line, "%s: %s", callName, reason);
        logLine(LogLevel::error, line);
    } catch (...) {
        // The detail carries it; a log that cannot take the line loses it.
    }
}

}  // namespace vz::platform
