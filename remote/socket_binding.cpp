// The binding is made once, by the first remote open, and kept until the
// library is unloaded; a partly bound module is let go again at once, so no
// procedure of it is ever called.
#include "remote/socket_binding.h"

#include <cstring>

#include "platform/module_loader.h"

namespace vz {

uint16_t socketLibrary = 0;
SocketProcs socketProcs = {};

namespace {

constexpr const char* SOCKET_LIBRARY_NAME = "WINSOCK.DLL";
constexpr uint16_t LAST_LOAD_FAILURE = 32;

struct ProcEntry {
    const char* name;
    void* field;  // where the address goes in socketProcs
};

template <typename Proc>
void store(void* field, void* address) {
    Proc p = reinterpret_cast<Proc>(address);
    std::memcpy(field, &p, sizeof p);
}

}  // namespace

int16_t bindSocketLibrary() {
    socketLibrary = platform::LoadLibrary(SOCKET_LIBRARY_NAME);
    if (socketLibrary <= LAST_LOAD_FAILURE) {
        socketLibrary = 0;
        return 0;
    }
    SocketProcs& p = socketProcs;
    const ProcEntry required[] = {
        {ws::proc_names::WSAStartup, &p.WSAStartup},
        {ws::proc_names::WSACleanup, &p.WSACleanup},
        {ws::proc_names::WSAGetLastError, &p.WSAGetLastError},
        {ws::proc_names::socket, &p.socket},
        {ws::proc_names::closesocket, &p.closesocket},
        {ws::proc_names::connect, &p.connect},
        {ws::proc_names::ioctlsocket, &p.ioctlsocket},
        {ws::proc_names::htons, &p.htons},
        {ws::proc_names::inet_addr, &p.inet_addr},
        {ws::proc_names::recv, &p.recv},
        {ws::proc_names::send, &p.send},
        {ws::proc_names::setsockopt, &p.setsockopt},
        {ws::proc_names::gethostbyname, &p.gethostbyname},
    };
    bool complete = true;
    for (const ProcEntry& e : required) {
        void* address = platform::GetProcAddress(socketLibrary, e.name);
        if (address == nullptr) complete = false;
        // All function pointers share one representation here.
        store<void (*)()>(e.field, address);
    }
    if (!complete) {
        platform::FreeLibrary(socketLibrary);
        socketLibrary = 0;
        return 0;
    }
    store<ws::SocketDescriptorProc>(
        &p.descriptorOf, platform::GetProcAddress(socketLibrary, ws::DESCRIPTOR_PROC_NAME));
    store<ws::GetAddressesProc>(
        &p.getAddresses, platform::GetProcAddress(socketLibrary, ws::ADDRESS_LOOKUP_PROC_NAME));
    return 1;
}

void releaseSocketLibrary() {
    if (socketLibrary == 0) return;
    platform::FreeLibrary(socketLibrary);
    socketLibrary = 0;
}

}  // namespace vz
