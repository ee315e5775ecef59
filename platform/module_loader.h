// LoadLibrary / GetProcAddress / FreeLibrary over a registry of modules built
// into the process. A module is a named table of named procedures; the
// platform registers "WINSOCK.DLL", and tests may register another table
// under that name, or remove it, to reach the missing-library cases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vz::platform {

struct ModuleProc {
    const char* name;
    void* address;
};

struct ModuleTable {
    const ModuleProc* procs;
    size_t count;
};

// Returns a handle above 32, or a code of 32 or less (2: file not found)
// when no module of that name is registered. Names compare without regard
// to case. Each load counts one reference.
uint16_t LoadLibrary(const char* moduleName);
// Null when the module has no procedure of that name.
void* GetProcAddress(uint16_t module, const char* procName);
void FreeLibrary(uint16_t module);

// Registers (or, with a null table, removes) the module of that name.
void registerModule(const char* moduleName, const ModuleTable* table);
// Number of references currently held on the module of that name.
int moduleLoadCount(const char* moduleName);

}  // namespace vz::platform
