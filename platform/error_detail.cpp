#include "platform/error_detail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vz::platform {

namespace {

// Long enough for a device path and a system message; a longer detail is
// cut rather than grown, so that no call allocates for it.
constexpr size_t DETAIL_CAPACITY = 256;

thread_local char detail[DETAIL_CAPACITY] = {};

}  // namespace

void clearErrorDetail() {
    detail[0] = '\0';
}

void setErrorDetail(std::string_view text) {
    const size_t length = std::min(text.size(), DETAIL_CAPACITY - 1);
    std::memcpy(detail, text.data(), length);
    detail[length] = '\0';
}

void setErrorDetailFromErrno(std::string_view subject, int error) {
    char reason[128];
    // The GNU strerror_r may return a static string instead of filling reason.
    const char* text = strerror_r(error, reason, sizeof reason);
    if (subject.empty()) {
        setErrorDetail(text);
        return;
    }
    std::snprintf(detail, DETAIL_CAPACITY, "%.*s: %s", static_cast<int>(subject.size()),
                  subject.data(), text);
}

bool hasErrorDetail() {
    return detail[0] != '\0';
}

const char* errorDetail() {
    return detail;
}

}  // namespace vz::platform
