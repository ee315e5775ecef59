#include "devices/host_lookup.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/error_detail.h"
#include "platform/mutex.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

// One asynchronous look-up: the request refers to the strings and hints, so
// they live together until the resolver is done with them.
struct Lookup {
    std::string host, service;
    addrinfo hints{};
    gaicb request{};
};

// Look-ups given up while still running; freed once they finish.
struct Abandoned {
    platform::Mutex mutex;
    std::vector<Lookup*> lookups GUARDED_BY(mutex);
};

Abandoned& abandoned() {
    static Abandoned* a = new Abandoned;  // outlives static teardown
    return *a;
}

void freeFinished() {
    Abandoned& a = abandoned();
    platform::MutexLock lock(a.mutex);
    std::erase_if(a.lookups, [](Lookup* l) {
        if (gai_error(&l->request) == EAI_INPROGRESS) return false;
        if (l->request.ar_result != nullptr) freeaddrinfo(l->request.ar_result);
        delete l;
        return true;
    });
}

void abandon(Lookup* l) {
    if (gai_cancel(&l->request) == EAI_CANCELED) {
        delete l;
        return;
    }
    Abandoned& a = abandoned();
    platform::MutexLock lock(a.mutex);
    a.lookups.push_back(l);
}

timespec timeLeft(Clock::time_point deadline) {
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left - s);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>(ns.count())};
}

// Waits for the look-up until the deadline: its gai_error at the end.
int awaitLookup(Lookup& l, Clock::time_point deadline) {
    const gaicb* list[1] = {&l.request};
    for (;;) {
        const int state = gai_error(&l.request);
        if (state != EAI_INPROGRESS || Clock::now() >= deadline) return state;
        const timespec left = timeLeft(deadline);
        gai_suspend(list, 1, &left);
    }
}

}  // namespace

AddressList lookUpHost(const std::string& host, uint16_t port, int socketType,
                       std::chrono::milliseconds bound) {
    freeFinished();
    AddressList none(nullptr, freeaddrinfo);
    auto* l = new Lookup{host, std::to_string(port)};
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = socketType;
    l->request.ar_name = l->host.c_str();
    l->request.ar_service = l->service.c_str();
    l->request.ar_request = &l->hints;
    gaicb* list[1] = {&l->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete l;
        platform::setErrorDetail(host + ": the name look-up cannot be started");
        return none;
    }
    const int state = awaitLookup(*l, Clock::now() + bound);
    if (state == EAI_INPROGRESS) {
        abandon(l);
        platform::setErrorDetail(host + ": the name did not resolve within " +
                                 std::to_string(bound.count()) + " ms");
        return none;
    }
    AddressList found(state == 0 ? l->request.ar_result : nullptr, freeaddrinfo);
    if (state != 0) {
        if (l->request.ar_result != nullptr) freeaddrinfo(l->request.ar_result);
        platform::setErrorDetail(host + ": " + gai_strerror(state));
    }
    delete l;
    return found;
}

}  // namespace vz::devices
