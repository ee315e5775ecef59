// Where library code meets its C callers. An exception unwinding into a C
// frame ends the process (or worse), and allocation can fail in any call, so
// each exported function runs its body through atCallBoundary, which turns
// whatever escapes into the failure that function documents in
// include/vzcam.h, with the reason as the thread's error detail and a line
// in the library's log. The body takes its LibraryCall itself, so that the
// lock has been let go by the time the failure is noted.
#pragma once

#include <utility>

namespace vz::platform {

// Notes the exception being handled ("out of memory" for std::bad_alloc,
// "internal failure: WHAT" for another std::exception, "internal failure"
// otherwise) as the error detail and as a log line naming the call. Only
// inside a catch block. Throws nothing.
void noteEscapedException(const char* callName) noexcept;

template <typename Result, typename Body>
Result atCallBoundary(const char* callName, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        noteEscapedException(callName);
        return failure;
    }
}

// The same for a call that answers nothing.
template <typename Body>
void atCallBoundary(const char* callName, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        noteEscapedException(callName);
    }
}

}  // namespace vz::platform
