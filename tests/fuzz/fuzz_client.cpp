// An arbitrary byte stream from a camera server answering open, status,
// options, presets and capture on a remote handle: no crash, and nothing
// written outside the caller's records and frame (each is an exactly sized
// heap block, so the address sanitizer sees any stray write).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "include/vzcam.h"
#include "platform/module_loader.h"
#include "platform/winsock.h"

namespace {

namespace ws = vz::platform::winsock;

// The server's bytes for the current input.
const uint8_t* replyBytes;
size_t replyLeft;

int16_t fakeStartup(uint16_t, ws::WSADATA*) {
    return 0;
}
int16_t fakeCleanup() {
    return 0;
}
int16_t fakeLastError() {
    return 0;
}
ws::SOCKET fakeSocket(int16_t, int16_t, int16_t) {
    return 7;
}
int16_t fakeClose(ws::SOCKET) {
    return 0;
}
int16_t fakeConnect(ws::SOCKET, const ws::sockaddr_in*, int16_t) {
    return 0;
}
int16_t fakeIoctl(ws::SOCKET, int32_t, uint32_t*) {
    return 0;
}
uint16_t fakeHtons(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t fakeInetAddr(const char*) {
    return 0x0100007F;
}
int16_t fakeRecv(ws::SOCKET, char* buffer, int16_t length, int16_t) {
    if (length <= 0) return -1;
    size_t n = replyLeft < static_cast<size_t>(length) ? replyLeft : static_cast<size_t>(length);
    // Split replies unevenly, as a network would.
    if (n > 3 && (replyLeft % 5) == 0) n = n / 2;
    std::memcpy(buffer, replyBytes, n);
    replyBytes += n;
    replyLeft -= n;
    return static_cast<int16_t>(n);  // 0 once the stream is exhausted: closed
}
int16_t fakeSend(ws::SOCKET, const char*, int16_t length, int16_t) {
    return length;
}
int16_t fakeSetSockOpt(ws::SOCKET, int16_t, int16_t, const char*, int16_t) {
    return 0;
}
ws::hostent* fakeGetHostByName(const char*) {
    return nullptr;
}

const vz::platform::ModuleProc procs[] = {
    {"WSAStartup", reinterpret_cast<void*>(fakeStartup)},
    {"WSACleanup", reinterpret_cast<void*>(fakeCleanup)},
    {"WSAGetLastError", reinterpret_cast<void*>(fakeLastError)},
    {"socket", reinterpret_cast<void*>(fakeSocket)},
    {"closesocket", reinterpret_cast<void*>(fakeClose)},
    {"connect", reinterpret_cast<void*>(fakeConnect)},
    {"ioctlsocket", reinterpret_cast<void*>(fakeIoctl)},
    {"htons", reinterpret_cast<void*>(fakeHtons)},
    {"inet_addr", reinterpret_cast<void*>(fakeInetAddr)},
    {"recv", reinterpret_cast<void*>(fakeRecv)},
    {"send", reinterpret_cast<void*>(fakeSend)},
    {"setsockopt", reinterpret_cast<void*>(fakeSetSockOpt)},
    {"gethostbyname", reinterpret_cast<void*>(fakeGetHostByName)},
};
const vz::platform::ModuleTable table{procs, sizeof procs / sizeof procs[0]};

template <typename T>
std::unique_ptr<T[]> exact(size_t count) {
    return std::unique_ptr<T[]>(new T[count]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vz::platform::registerModule("WINSOCK.DLL", &table);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the capture format, valid or not.
    CaptureFormat format{static_cast<int16_t>(data[0] % 17), static_cast<int16_t>(data[1] % 4), 0,
                         0};
    replyBytes = data + 2;
    replyLeft = size - 2;

    int16_t handle = -1;
    if (VZOPEN("127.0.0.1", "fuzz", 0, &handle) != VZERR_OK) return 0;
    auto position = exact<CameraPosition>(1);
    auto options = exact<CameraOptions>(1);
    auto presets = exact<CameraPreset>(VZ_PRESET_COUNT);
    VZGETCAMERAPOS(handle, position.get());
    VZGETCAMERAOPT(handle, options.get());
    VZGETPRESET(handle, presets.get());
    std::memset(options.get(), 0, sizeof(CameraOptions));
    VZSETCAMERAOPT(handle, options.get());
    std::memset(presets.get(), 0, sizeof(CameraPreset));
    VZSETPRESET(handle, presets.get(), 3);
    VZLOCK(handle, 1);
    VZCONTROL(handle, VZCTRL_HOME);
    if (format.sizeIndex < 16 && format.depthIndex < 3) {
        auto frame = exact<uint8_t>(
            static_cast<size_t>(VZ_FRAME_BYTES(format.sizeIndex, format.depthIndex)));
        VZCAPTUREVIDEO(handle, &format, frame.get());
        VZCAPTUREVIDEO(handle, &format, frame.get());
    } else {
        VZCAPTUREVIDEO(handle, &format, nullptr);  // refused before any I/O
    }
    VZCLOSE(handle);
    return 0;
}
