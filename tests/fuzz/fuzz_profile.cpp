// Arbitrary file content loaded as the settings profile, saved and loaded
// again: no crash, no read past a buffer, and the second load equals the
// first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "local/local_state.h"
#include "platform/library_lock.h"
#include "platform/profile.h"

namespace {

std::string profilePath() {
    return vz::platform::profileFilePath("LUMAVEX.INI");
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

struct Stored {
    CameraOptions options;
    CameraPreset presets[VZ_PRESET_COUNT];
};

Stored stored() {
    Stored s;
    std::memcpy(&s.options, &vz::localCameraState.options, sizeof s.options);
    std::memcpy(s.presets, vz::localCameraState.presets, sizeof s.presets);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("VZCAM_PROFILE_DIR") == nullptr) {
        static char dir[] = "/tmp/vzcam-fuzz-profile-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        setenv("VZCAM_PROFILE_DIR", dir, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vz::platform::LibraryCall call;
    const std::string path = profilePath();
    writeFile(path, data, size);
    // Name bytes behind the NUL are kept by a load; start from a known state.
    std::memset(vz::localCameraState.presets, 0, sizeof vz::localCameraState.presets);
    vz::loadProfile();
    Stored first = stored();
    vz::saveProfile();
    vz::loadProfile();
    Stored second = stored();
    if (std::memcmp(&first, &second, sizeof first) != 0) {
        for (int i = 0; i < VZ_PRESET_COUNT; ++i)
            std::fprintf(stderr, "preset %d: [%.31s] / [%.31s]\n", i + 1, first.presets[i].name,
                         second.presets[i].name);
        std::abort();
    }
    return 0;
}
