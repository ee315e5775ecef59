// Placeholder until the real layer lands; removed by the change that brings it.
#include "platform/module_loader.h"

namespace vz::platform {
uint16_t LoadLibrary(const char*) {
    return 2;
}
void* GetProcAddress(uint16_t, const char*) {
    return nullptr;
}
void FreeLibrary(uint16_t) {}
void registerModule(const char*, const ModuleTable*) {}
int moduleLoadCount(const char*) {
    return 0;
}

}  // namespace vz::platform
