// Placeholder platform layers until their real implementations land. Each
// block is removed by the change that brings the real layer.
#include "platform/module_loader.h"
#include "platform/profile.h"
#include "platform/vcc1_driver.h"
#include "platform/video_device.h"

namespace vz::platform {

// --- camera driver
namespace {
// Stands in for the driver entries without arguments: each call answers -1 and changes nothing.
int16_t noValue() { return -1; }
int16_t noValueArg(int16_t) { return -1; }
int16_t openFails(int16_t) { return 2; }
}  // namespace
Vcc1Driver serialVcc1Driver() {
    // The entries are matched by position: the first takes openFails, the eighth to twelfth take
    // an int16_t argument, and the rest take none. A member added or moved in Vcc1Driver needs the
    // same change here.
    return Vcc1Driver{openFails,  noValue,    noValue,    noValue,    noValue,    noValue,
                      noValue,    noValueArg, noValueArg, noValueArg, noValueArg, noValueArg,
                      noValue,    noValue,    noValue,    noValue,    noValue,    noValue,
                      noValue,    noValue,    noValue,    noValue,    noValue,    noValue,
                      noValue,    noValue,    noValue,    noValue,    noValue,    noValue,
                      noValue,    noValue,    noValue,    noValue,    noValue};
}
Vcc1Driver vcc1 = serialVcc1Driver();

// --- capture device
namespace {
uint32_t videoOpenFails(uint16_t*, uint32_t, uint32_t) { return 1; }
uint32_t videoFails(uint16_t) { return 1; }
// Returns 1 without writing through its pointers, so a caller's variables keep what they held
// before the call.
uint32_t configureFails(uint16_t, uint16_t, uint32_t, uint32_t*, void*, uint32_t, void*,
                        uint32_t) {
    return 1;
}
uint32_t frameFails(uint16_t, VIDEOHDR*) { return 1; }
}  // namespace
VideoDriver defaultVideoDriver() {
    return VideoDriver{videoOpenFails, videoFails, configureFails, frameFails};
}
VideoDriver video = defaultVideoDriver();

// --- profile
int16_t GetPrivateProfileInt(const char*, const char*, int16_t defaultValue, const char*) {
    return defaultValue;
}
int16_t GetPrivateProfileString(const char*, const char*, const char* defaultValue, char* buffer,
                                int16_t bufferSize, const char*) {
    // n stops at bufferSize - 1 to leave room for the NUL: with bufferSize 4, "hello" is stored as
    // "hel" and 3 is returned. A size of 1 stores just the NUL; zero or less stores nothing and
    // returns 0.
    int16_t n = 0;
    while (n + 1 < bufferSize && defaultValue[n] != '\0') {
        buffer[n] = defaultValue[n];
        ++n;
    }
    if (bufferSize > 0) buffer[n] = '\0';
    return n;
}
// 0 reports failure, so callers learn that nothing was stored.
int16_t WritePrivateProfileString(const char*, const char*, const char*, const char*) {
    return 0;
}
// The name comes back without a directory; it must not be null, since a std::string is built from
// it.
std::string profileFilePath(const char* fileName) { return fileName; }

// --- module loader
uint16_t LoadLibrary(const char*) { return 2; }
void* GetProcAddress(uint16_t, const char*) { return nullptr; }
void FreeLibrary(uint16_t) {}
// The table is dropped, so LoadLibrary still answers 2 for a name registered here.
void registerModule(const char*, const ModuleTable*) {}
int moduleLoadCount(const char*) { return 0; }

}  // namespace vz::platform
