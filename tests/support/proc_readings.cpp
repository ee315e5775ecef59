#include "tests/support/proc_readings.h"

#include <dirent.h>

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
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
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

}  // namespace vz::test_support
