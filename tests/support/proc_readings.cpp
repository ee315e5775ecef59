/*
 * Reads counters out of /proc afresh on each call, with nothing cached. The overloads without a
 * pid pass "self" and the others the decimal pid to the same helpers, and both context-switch
 * readings go through switchesIn on a thread's own status file.
 */
#include "tests/support/proc_readings.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vz::test_support {
namespace {

int descriptorsIn(const std::string& process) {
    DIR* dir = opendir(("/proc/" + process + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

long residentIn(const std::string& process) {
    std::ifstream in("/proc/" + process + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            in >> kib;
            return kib;
        }
        // Drops the rest of the line, so that the next word read is a key again.
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

long switchesIn(const std::string& statusPath) {
    std::ifstream in(statusPath);
    if (!in) return -1;
    std::string key;
    long total = 0;
    // Goes word by word, so values and other keys simply match neither name. With 120 voluntary
    // and 5 nonvoluntary switches the total is 125.
    while (in >> key) {
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
            long n = 0;
            in >> n;
            total += n;
        }
    }
    return total;
}

}  // namespace

int openDescriptors() {
    return descriptorsIn("self");
}
int openDescriptors(pid_t pid) {
    return descriptorsIn(std::to_string(pid));
}
long residentKiB() {
    return residentIn("self");
}
long residentKiB(pid_t pid) {
    return residentIn(std::to_string(pid));
}

long threadContextSwitches() {
    return switchesIn("/proc/self/task/" + std::to_string(::gettid()) + "/status");
}

std::map<pid_t, long> contextSwitchesByThread(pid_t pid) {
    std::map<pid_t, long> counts;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return counts;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const long switches = switchesIn(tasks + "/" + entry->d_name + "/status");
        // A thread can end between the listing and this read; its file then no longer opens,
        // switchesIn gives -1 and the thread is left out.
        if (switches >= 0) counts[static_cast<pid_t>(std::stol(entry->d_name))] = switches;
    }
    closedir(dir);
    return counts;
}

}  // namespace vz::test_support
