// Descriptors and resident memory of a process, read from /proc.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace soak {

inline int openDescriptors(const std::string& pid = "self") {
    DIR* dir = opendir(("/proc/" + pid + "/fd").c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

inline long residentKiB(const std::string& pid = "self") {
    std::ifstream statm("/proc/" + pid + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace soak
