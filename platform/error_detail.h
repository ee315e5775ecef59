// The calling thread's detail of its last failed library call: the system's
// reason (a connect's errno, a device that cannot be opened, a camera that
// does not answer), for VzLastErrorDetail. Result codes say which kind of
// failure; this says why, in words.
#pragma once

#include <string_view>

namespace vz::platform {

// Forgets the detail; each exported call that can set one begins with this.
void clearErrorDetail();

// Replaces the detail, cut to a bounded length.
void setErrorDetail(std::string_view text);

// "SUBJECT: <strerror(error)>", or the bare reason when subject is empty.
void setErrorDetailFromErrno(std::string_view subject, int error);

// True when the thread holds a detail.
bool hasErrorDetail();

// The detail, empty when there is none. Valid until the thread's next call
// that sets or clears it.
const char* errorDetail();

}  // namespace vz::platform
