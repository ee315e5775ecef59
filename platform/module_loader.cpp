// The module registry behind LoadLibrary. Modules are tables built into the
// process; a load takes a reference, and the handle stays the same while any
// reference is held. Handles start above 32 so that they never read as the
// failure codes of LoadLibrary.
#include "platform/module_loader.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/winsock_posix.h"

namespace vz::platform {

namespace {

constexpr uint16_t FILE_NOT_FOUND = 2;
constexpr uint16_t FIRST_HANDLE = 0x0100;

struct RegisteredModule {
    std::string name;
    const ModuleTable* table;
};

struct LoadedModule {
    uint16_t handle;
    std::string name;
    const ModuleTable* table;  // as registered when first loaded
    int references;
};

struct Registry {
    Mutex mutex;
    std::vector<RegisteredModule> registered GUARDED_BY(mutex);
    std::vector<LoadedModule> loaded GUARDED_BY(mutex);
    uint16_t nextHandle GUARDED_BY(mutex) = FIRST_HANDLE;
};

bool sameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Never destroyed: WEP runs from an exit handler and may still free a module
// after static objects are gone.
Registry& registry() {
    static Registry* instance = [] {
        auto* r = new Registry;
        MutexLock guard(r->mutex);  // not shared yet; taken so every access is checked alike
        r->registered.push_back({"WINSOCK.DLL", &posixWinsockModule()});
        return r;
    }();
    return *instance;
}

RegisteredModule* findRegistered(Registry& r, const char* name) REQUIRES(r.mutex) {
    for (auto& m : r.registered) {
        if (sameName(m.name, name)) return &m;
    }
    return nullptr;
}

LoadedModule* findLoadedByName(Registry& r, const char* name) REQUIRES(r.mutex) {
    for (auto& m : r.loaded) {
        if (sameName(m.name, name)) return &m;
    }
    return nullptr;
}

LoadedModule* findLoadedByHandle(Registry& r, uint16_t handle) REQUIRES(r.mutex) {
    for (auto& m : r.loaded) {
        if (m.handle == handle) return &m;
    }
    return nullptr;
}

uint16_t takeHandle(Registry& r) REQUIRES(r.mutex) {
    for (;;) {
        uint16_t h = r.nextHandle;
        r.nextHandle = (h == 0xFFFF) ? FIRST_HANDLE : static_cast<uint16_t>(h + 1);
        if (findLoadedByHandle(r, h) == nullptr) return h;
    }
}

}  // namespace

uint16_t LoadLibrary(const char* moduleName) {
    if (moduleName == nullptr) return FILE_NOT_FOUND;
    Registry& r = registry();
    MutexLock guard(r.mutex);
    if (LoadedModule* m = findLoadedByName(r, moduleName)) {
        ++m->references;
        return m->handle;
    }
    RegisteredModule* reg = findRegistered(r, moduleName);
    if (reg == nullptr) return FILE_NOT_FOUND;
    uint16_t handle = takeHandle(r);
    r.loaded.push_back({handle, reg->name, reg->table, 1});
    return handle;
}

void* GetProcAddress(uint16_t module, const char* procName) {
    if (procName == nullptr) return nullptr;
    Registry& r = registry();
    MutexLock guard(r.mutex);
    LoadedModule* m = findLoadedByHandle(r, module);
    if (m == nullptr || m->table == nullptr) return nullptr;
    for (size_t i = 0; i < m->table->count; ++i) {
        const ModuleProc& p = m->table->procs[i];
        if (p.name != nullptr && std::strcmp(p.name, procName) == 0) return p.address;
    }
    return nullptr;
}

void FreeLibrary(uint16_t module) {
    Registry& r = registry();
    MutexLock guard(r.mutex);
    for (auto it = r.loaded.begin(); it != r.loaded.end(); ++it) {
        if (it->handle == module) {
            if (--it->references == 0) r.loaded.erase(it);
            return;
        }
    }
}

void registerModule(const char* moduleName, const ModuleTable* table) {
    if (moduleName == nullptr) return;
    Registry& r = registry();
    MutexLock guard(r.mutex);
    for (auto it = r.registered.begin(); it != r.registered.end(); ++it) {
        if (sameName(it->name, moduleName)) {
            r.registered.erase(it);
            break;
        }
    }
    if (table != nullptr) r.registered.push_back({moduleName, table});
}

int moduleLoadCount(const char* moduleName) {
    if (moduleName == nullptr) return 0;
    Registry& r = registry();
    MutexLock guard(r.mutex);
    LoadedModule* m = findLoadedByName(r, moduleName);
    return m == nullptr ? 0 : m->references;
}

}  // namespace vz::platform
