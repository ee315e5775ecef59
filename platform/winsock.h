// Windows Sockets 1.1 as the library reaches it: the record layouts, the
// constants and the signatures of the thirteen procedures that "WINSOCK.DLL"
// exports by name (constants carry WS_ where POSIX has a macro of the same
// name). Sockets are 16-bit handles; INVALID_SOCKET reads as a
// negative 16-bit value.
#pragma once

#include <cstdint>

namespace vz::platform::winsock {

using SOCKET = uint16_t;

constexpr SOCKET INVALID_SOCKET = 0xFFFF;
constexpr int16_t SOCKET_ERROR = -1;
constexpr uint32_t WS_INADDR_NONE = 0xFFFFFFFFu;

constexpr int16_t WS_AF_INET = 2;
constexpr int16_t WS_AF_INET6 = 23;
constexpr int16_t WS_SOCK_STREAM = 1;
constexpr int16_t WS_IPPROTO_TCP = 6;
constexpr int16_t WS_SOL_SOCKET = static_cast<int16_t>(0xFFFF);
constexpr int16_t WS_SO_LINGER = 0x0080;
constexpr int32_t WS_FIONBIO = static_cast<int32_t>(0x8004667Eu);

// Error codes answered by WSAGetLastError.
constexpr int16_t WSAEINTR = 10004;
constexpr int16_t WSAEFAULT = 10014;
constexpr int16_t WSAEINVAL = 10022;
constexpr int16_t WSAEMFILE = 10024;
constexpr int16_t WSAEWOULDBLOCK = 10035;
constexpr int16_t WSAEINPROGRESS = 10036;
constexpr int16_t WSAEALREADY = 10037;
constexpr int16_t WSAENOTSOCK = 10038;
constexpr int16_t WSAEMSGSIZE = 10040;
constexpr int16_t WSAEAFNOSUPPORT = 10047;
constexpr int16_t WSAEADDRINUSE = 10048;
constexpr int16_t WSAEADDRNOTAVAIL = 10049;
constexpr int16_t WSAENETDOWN = 10050;
constexpr int16_t WSAENETUNREACH = 10051;
constexpr int16_t WSAECONNABORTED = 10053;
constexpr int16_t WSAECONNRESET = 10054;
constexpr int16_t WSAENOBUFS = 10055;
constexpr int16_t WSAEISCONN = 10056;
constexpr int16_t WSAENOTCONN = 10057;
constexpr int16_t WSAESHUTDOWN = 10058;
constexpr int16_t WSAETIMEDOUT = 10060;
constexpr int16_t WSAECONNREFUSED = 10061;
constexpr int16_t WSAEHOSTUNREACH = 10065;
constexpr int16_t WSANOTINITIALISED = 10093;
constexpr int16_t WSAHOST_NOT_FOUND = 11001;
constexpr int16_t WSATRY_AGAIN = 11002;
constexpr int16_t WSANO_RECOVERY = 11003;
constexpr int16_t WSANO_DATA = 11004;

#pragma pack(push, 1)
struct in_addr {
    uint32_t s_addr;  // network byte order
};

// The 16-byte Windows layout: family in host order, port and address in
// network order, eight bytes of zero.
struct sockaddr_in {
    int16_t sin_family;
    uint16_t sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

// The 28-byte Windows layout: family in host order, port, flow information,
// address and scope in network order (the scope is the interface index of a
// link-local address, in host order).
struct sockaddr_in6 {
    int16_t sin6_family;
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);

struct linger {
    uint16_t l_onoff;
    uint16_t l_linger;  // seconds
};
static_assert(sizeof(linger) == 4);
#pragma pack(pop)

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};

// Pointers are native here; the field order and widths are those of
// Windows Sockets. The record belongs to the sockets layer (one per thread)
// and stays valid until the thread's next gethostbyname.
struct hostent {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;  // null-terminated; each entry h_length bytes
};

// The procedures, in the order in which the library looks them up.
using WSAStartupProc = int16_t (*)(uint16_t versionRequested, WSADATA* data);
using WSACleanupProc = int16_t (*)();
using WSAGetLastErrorProc = int16_t (*)();
using SocketProc = SOCKET (*)(int16_t af, int16_t type, int16_t protocol);
using CloseSocketProc = int16_t (*)(SOCKET s);
// name is a sockaddr_in with nameLength 16, or (its family WS_AF_INET6) a
// sockaddr_in6 with nameLength 28, as Windows Sockets takes any sockaddr.
using ConnectProc = int16_t (*)(SOCKET s, const sockaddr_in* name, int16_t nameLength);
using IoctlSocketProc = int16_t (*)(SOCKET s, int32_t command, uint32_t* argument);
using HtonsProc = uint16_t (*)(uint16_t hostShort);
using InetAddrProc = uint32_t (*)(const char* dotted);
using RecvProc = int16_t (*)(SOCKET s, char* buffer, int16_t length, int16_t flags);
using SendProc = int16_t (*)(SOCKET s, const char* buffer, int16_t length, int16_t flags);
using SetSockOptProc = int16_t (*)(SOCKET s, int16_t level, int16_t optionName,
                                   const char* optionValue, int16_t optionLength);
using GetHostByNameProc = hostent* (*)(const char* name);

// The names under which a sockets module exports the thirteen procedures
// above, defined once: the POSIX module exports them by these names and the
// library's binder asks for them by these names.
namespace proc_names {
inline constexpr const char* WSAStartup = "WSAStartup";
inline constexpr const char* WSACleanup = "WSACleanup";
inline constexpr const char* WSAGetLastError = "WSAGetLastError";
inline constexpr const char* socket = "socket";
inline constexpr const char* closesocket = "closesocket";
inline constexpr const char* connect = "connect";
inline constexpr const char* ioctlsocket = "ioctlsocket";
inline constexpr const char* htons = "htons";
inline constexpr const char* inet_addr = "inet_addr";
inline constexpr const char* recv = "recv";
inline constexpr const char* send = "send";
inline constexpr const char* setsockopt = "setsockopt";
inline constexpr const char* gethostbyname = "gethostbyname";
}  // namespace proc_names

// An extra procedure of the platform's module, outside Windows Sockets and
// looked up optionally: the POSIX descriptor behind a socket handle, or -1.
// The wait loops use it to sleep until the socket is ready.
constexpr const char* DESCRIPTOR_PROC_NAME = "VzSocketDescriptor";
using SocketDescriptorProc = int32_t (*)(SOCKET s);

// A second extra procedure, looked up optionally: getaddrinfo for stream
// sockets, answering IPv6 addresses as well as IPv4 ones. Each address the
// look-up finds is written, ready for connect, as a sockaddr_in (length 16)
// or a sockaddr_in6 (length 28) with the port filled in, in the order the
// system prefers to try them. flags WS_AI_NUMERICHOST: the host is an
// address text and no name service is asked. Returns how many were written
// (at most capacity, never 0), or SOCKET_ERROR with the error of
// gethostbyname in WSAGetLastError.
constexpr const char* ADDRESS_LOOKUP_PROC_NAME = "VzGetAddresses";
constexpr int16_t WS_AI_NUMERICHOST = 0x0004;

struct socket_address {
    int16_t length;  // 16 or 28: the nameLength for connect
    union {
        sockaddr_in in4;   // in4.sin_family tells which one it is
        sockaddr_in6 in6;  // (both begin with the family)
    } address;
};

using GetAddressesProc = int16_t (*)(const char* host, uint16_t port, int16_t flags,
                                     socket_address* found, int16_t capacity);

}  // namespace vz::platform::winsock
