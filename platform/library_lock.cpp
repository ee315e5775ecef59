#include "platform/library_lock.h"

namespace vz::platform {

std::mutex& libraryMutex() {
    // Never destroyed: timer callbacks and exit handlers may still take it
    // while static objects are being torn down.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

}  // namespace vz::platform
