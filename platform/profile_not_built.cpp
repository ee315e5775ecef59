// Placeholder until the real layer lands; removed by the change that brings it.
#include "platform/profile.h"

namespace vz::platform {
int16_t GetPrivateProfileInt(const char*, const char*, int16_t defaultValue, const char*) {
    return defaultValue;
}
int16_t GetPrivateProfileString(const char*, const char*, const char* defaultValue, char* buffer,
                                int16_t bufferSize, const char*) {
    int16_t n = 0;
    while (n + 1 < bufferSize && defaultValue[n] != '\0') {
        buffer[n] = defaultValue[n];
        ++n;
    }
    if (bufferSize > 0) buffer[n] = '\0';
    return n;
}
int16_t WritePrivateProfileString(const char*, const char*, const char*, const char*) {
    return 0;
}
std::string profileFilePath(const char* fileName) { return fileName; }

}  // namespace vz::platform
