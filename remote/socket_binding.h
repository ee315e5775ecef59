// The run-time binding of "WINSOCK.DLL": its module handle and the table of
// the procedures the remote back end calls, looked up by name.
#pragma once

#include <cstdint>

#include "platform/winsock.h"

namespace vz {

namespace ws = platform::winsock;

struct SocketProcs {
    ws::WSAStartupProc WSAStartup;
    ws::WSACleanupProc WSACleanup;
    ws::WSAGetLastErrorProc WSAGetLastError;
    ws::SocketProc socket;
    ws::CloseSocketProc closesocket;
    ws::ConnectProc connect;
    ws::IoctlSocketProc ioctlsocket;
    ws::HtonsProc htons;
    ws::InetAddrProc inet_addr;
    ws::RecvProc recv;
    ws::SendProc send;
    ws::SetSockOptProc setsockopt;
    ws::GetHostByNameProc gethostbyname;
    // Optional, outside the thirteen: null when the module has none.
    ws::SocketDescriptorProc descriptorOf;
    // Optional: without it servers are reached over IPv4 alone.
    ws::GetAddressesProc getAddresses;
};

// 0 while the sockets library is not bound.
extern uint16_t socketLibrary;
// Valid while socketLibrary is nonzero; never cleared.
extern SocketProcs socketProcs;

// Loads "WINSOCK.DLL" and fills socketProcs. Returns 1, or 0 with nothing
// left loaded when the module is missing or lacks one of the procedures.
// Called only while socketLibrary is 0.
int16_t bindSocketLibrary();

// Releases the sockets library if it is bound (the body of WEP).
void releaseSocketLibrary();

}  // namespace vz
