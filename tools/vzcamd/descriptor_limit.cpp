/*
 * Works out how many connections the process's descriptors allow and keeps count of those in use.
 * connectionCapFor turns the limit and the number open into a cap, DescriptorShare holds its
 * takers to a bound without a lock, and AcceptBackoff spaces out retries after failed accepts.
 */
#include "vzcamd/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vzcamd {

size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}

size_t openDescriptorCount() {
    std::error_code ec;
    size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++count;
    }
    // The iterator's own descriptor is among those counted.
    return count > 0 ? count - 1 : 0;
}

size_t connectionCapFor(size_t requested, size_t limit, size_t openNow) {
    const size_t kept = openNow + DESCRIPTOR_RESERVE;
    // Compared first because size_t would wrap. With limit 1024 and 20 open, 36 are kept and 988
    // remain; with limit 30 none remain and the cap is still 1.
    const size_t available = limit > kept ? limit - kept : 0;
    return std::max<size_t>(1, std::min(requested, available));
}

}  // namespace vzcamd

namespace vzcamd {

bool DescriptorShare::take() {
    size_t now = taken_.load();
    // A failed exchange reloads now, so the bound is checked against the fresh count and two
    // threads cannot both take the last place.
    do {
        if (now >= bound_.load()) return false;
    } while (!taken_.compare_exchange_weak(now, now + 1));
    return true;
}

void DescriptorShare::giveBack() {
    size_t now = taken_.load();
    while (now > 0 && !taken_.compare_exchange_weak(now, now - 1)) {
    }
}

bool acceptExhausted(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::chrono::milliseconds AcceptBackoff::failed() {
    ++failures_;
    // Pauses in one run go 10, 20, 40, 80, 160, 320, then 500 ms.
    const std::chrono::milliseconds pause = next_;
    next_ = std::min(next_ * 2, MAX);
    return pause;
}

}  // namespace vzcamd
