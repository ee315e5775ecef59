#include "devices/host_lookup.h"

#include <memory>
#include <thread>
#include <vector>

#include "platform/error_detail.h"
#include "platform/mutex.h"

namespace vz::devices {

namespace {

using Clock = std::chrono::steady_clock;

// One look-up on a thread of its own (the system's resolver has no bound
// of ours; its asynchronous form starts threads the thread sanitizer cannot
// follow). The job outlives the caller's wait when the resolver is slower.
struct LookupJob {
    std::string host, service;
    addrinfo hints{};
    platform::Mutex mutex;
    platform::ConditionVariable finished;
    bool done GUARDED_BY(mutex) = false;
    int state GUARDED_BY(mutex) = 0;
    addrinfo* result GUARDED_BY(mutex) = nullptr;
};

void runLookup(const std::shared_ptr<LookupJob>& job) {
    addrinfo* found = nullptr;
    const int state = getaddrinfo(job->host.c_str(), job->service.c_str(), &job->hints, &found);
    platform::MutexLock lock(job->mutex);
    job->state = state;
    job->result = found;
    job->done = true;
    job->finished.notifyAll();
}

struct Abandoned {
    std::thread thread;
    std::shared_ptr<LookupJob> job;
};

// Look-ups given up while still running: joined once they finish (by a
// later look-up), or at unload, so that no thread runs the library's code
// after it.
struct AbandonedLookups {
    platform::Mutex mutex;
    std::vector<Abandoned> lookups GUARDED_BY(mutex);
};

AbandonedLookups& abandoned() {
    static AbandonedLookups* a = new AbandonedLookups;  // outlives static teardown
    return *a;
}

bool finishedJob(LookupJob& job) {
    platform::MutexLock lock(job.mutex);
    if (!job.done) return false;
    if (job.result != nullptr) freeaddrinfo(job.result);
    job.result = nullptr;
    return true;
}

void joinAbandoned(bool all) {
    std::vector<Abandoned> ended;
    {
        AbandonedLookups& a = abandoned();
        platform::MutexLock lock(a.mutex);
        for (auto it = a.lookups.begin(); it != a.lookups.end();) {
            if (all || finishedJob(*it->job)) {
                ended.push_back(std::move(*it));
                it = a.lookups.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Abandoned& e : ended) {
        e.thread.join();
        finishedJob(*e.job);
    }
}

__attribute__((destructor)) void joinLookupsAtUnload() {
    joinAbandoned(true);
}

}  // namespace

AddressList lookUpHost(const std::string& host, uint16_t port, int socketType,
                       std::chrono::milliseconds bound) {
    joinAbandoned(false);
    AddressList none(nullptr, freeaddrinfo);
    auto job = std::make_shared<LookupJob>();
    job->host = host;
    job->service = std::to_string(port);
    job->hints.ai_family = AF_UNSPEC;
    job->hints.ai_socktype = socketType;
    std::thread thread;
    try {
        thread = std::thread([job] { runLookup(job); });
    } catch (...) {
        platform::setErrorDetail(host + ": the name look-up cannot be started");
        return none;
    }
    const auto deadline = Clock::now() + bound;
    bool done = false;
    {
        platform::MutexLock lock(job->mutex);
        while (!job->done && Clock::now() < deadline) job->finished.waitUntil(lock, deadline);
        done = job->done;
    }
    if (!done) {
        AbandonedLookups& a = abandoned();
        platform::MutexLock listLock(a.mutex);
        a.lookups.push_back({std::move(thread), job});
        platform::setErrorDetail(host + ": the name did not resolve within " +
                                 std::to_string(bound.count()) + " ms");
        return none;
    }
    thread.join();
    platform::MutexLock lock(job->mutex);
    if (job->state != 0) {
        platform::setErrorDetail(host + ": " + gai_strerror(job->state));
        return none;
    }
    AddressList found(job->result, freeaddrinfo);
    job->result = nullptr;
    return found;
}

}  // namespace vz::devices
