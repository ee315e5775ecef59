// Windows Sockets 1.1 semantics over POSIX sockets. Socket handles are
// 16-bit values 1..0x7FFE, positive when read as signed 16-bit. A closed
// handle is not handed out again until the allocator has gone round the
// whole range, so a call that still holds an old handle value fails with
// WSAENOTSOCK instead of reaching a newer connection. A descriptor is closed
// only once no call is using it; closing a handle that a blocking call is
// using shuts the socket down so that call returns.
#include "platform/winsock_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error_detail.h"
#include "platform/library_lock.h"
#include "platform/mutex.h"

namespace vz::platform {

namespace ws = winsock;

namespace {

// Handle 0 stays outside the range, so entries[0] is never used, and INVALID_SOCKET (0xFFFF) lies
// above LAST_SOCKET, so the range checks below turn both away.
constexpr int FIRST_SOCKET = 1;
constexpr int LAST_SOCKET = 0x7FFE;
// The library passes these values using Windows numbering. They are compared with its arguments
// and translated, never handed to a POSIX call as they are.
constexpr int32_t FIONREAD_WS = 0x4004667F;
constexpr int16_t WSAENOPROTOOPT = 10042;
constexpr int16_t WSAVERNOTSUPPORTED = 10092;
constexpr int16_t TCP_NODELAY_WS = 0x0001;
// Bounds the address arrays in HostRecord; gethostbyname ignores further addresses once this many
// distinct ones are stored.
constexpr int MAX_HOST_ADDRESSES = 8;

struct SocketEntry {
    // This alone decides whether allocateHandle may reuse the slot. An entry that is closed but
    // still busy keeps its fd, so its handle can't be given away while a call is finishing.
    int fd = -1;          // -1: the handle is free
    int busy = 0;         // calls currently using fd
    bool closed = false;  // closesocket has run; fd goes when busy reaches 0
};

struct SocketTable {
    Mutex mutex;
    // Indexed by the handle itself, hence the extra element: LAST_SOCKET must be a valid index.
    SocketEntry entries[LAST_SOCKET + 1] GUARDED_BY(mutex);
    // Where the next search for a free handle starts. It only moves forward and wraps at the end;
    // closing a socket doesn't move it back, which is what delays reuse.
    int next GUARDED_BY(mutex) = FIRST_SOCKET;
    // Handles given out and not yet passed to closesocket. A closed socket whose descriptor is
    // still in use no longer counts.
    int open GUARDED_BY(mutex) = 0;
};

// Never destroyed: sockets may still be closed from exit handlers.
SocketTable& table() {
    static SocketTable* instance = new SocketTable;
    return *instance;
}

// WSAStartup calls not yet matched by WSACleanup. Creating sockets and looking up names need it
// above zero; calls on an existing socket don't check it.
std::atomic<int> startupCount{0};
// One per thread, so a failure on one thread doesn't replace the code another is about to read.
// Success doesn't reset it, so it means something only right after a failed call.
thread_local int16_t lastError = 0;

// Returns SOCKET_ERROR so that a failing procedure can record its code and leave in one statement.
// Procedures that answer a handle or a pointer call it for the record only and return their own
// failure value.
int16_t fail(int16_t code) {
    lastError = code;
    return ws::SOCKET_ERROR;
}

int16_t wsaErrorFromErrno(int e) {
    switch (e) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ; where they are equal, a second case label
        // with the same value would not compile.
        case EWOULDBLOCK:
#endif
            return ws::WSAEWOULDBLOCK;
        case EINPROGRESS:
            // Windows Sockets 1.1 reports a non-blocking connect that has started as
            // WSAEWOULDBLOCK, so callers wait for writability on that code. WSAEINPROGRESS has
            // another meaning there: a blocking call is already running.
            return ws::WSAEWOULDBLOCK;  // a non-blocking connect under way
        case EALREADY:
            return ws::WSAEALREADY;
        case EINTR:
            return ws::WSAEINTR;
        case EFAULT:
            return ws::WSAEFAULT;
        case EINVAL:
            return ws::WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return ws::WSAEMFILE;
        case EBADF:
        case ENOTSOCK:
            return ws::WSAENOTSOCK;
        case EMSGSIZE:
            return ws::WSAEMSGSIZE;
        case EAFNOSUPPORT:
            return ws::WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return ws::WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return ws::WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return ws::WSAENETDOWN;
        case ENETUNREACH:
            return ws::WSAENETUNREACH;
        case ECONNABORTED:
            return ws::WSAECONNABORTED;
        case ECONNRESET:
            return ws::WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return ws::WSAENOBUFS;
        case EISCONN:
            return ws::WSAEISCONN;
        case ENOTCONN:
            return ws::WSAENOTCONN;
        case EPIPE:
        case ESHUTDOWN:
            return ws::WSAESHUTDOWN;
        case ETIMEDOUT:
            return ws::WSAETIMEDOUT;
        case ECONNREFUSED:
            return ws::WSAECONNREFUSED;
        case EHOSTUNREACH:
            return ws::WSAEHOSTUNREACH;
        default:
            // Any errno without a case above ends up here, so a caller always gets a nonzero
            // Windows code.
            return ws::WSAENETDOWN;
    }
}

// Must run before anything else that can change errno, since it reads the value at the moment of
// the call.
int16_t failFromErrno() {
    return fail(wsaErrorFromErrno(errno));
}

// Holds a socket's descriptor for the length of one call.
class SocketUse {
  public:
    // Looks up the handle and raises busy in one locked step, so closesocket can't close the
    // descriptor between the two. The mutex is released when the constructor ends, so a blocking
    // call doesn't hold up the table. On a bad handle fd_ stays -1 and valid() is false.
    explicit SocketUse(ws::SOCKET s) : handle_(s) {
        SocketTable& t = table();
        MutexLock guard(t.mutex);
        if (s < FIRST_SOCKET || s > LAST_SOCKET) return;
        SocketEntry& e = t.entries[s];
        if (e.fd < 0 || e.closed) return;
        ++e.busy;
        fd_ = e.fd;
    }
    ~SocketUse() {
        // No use was counted for an invalid handle, so there is none to give back.
        if (fd_ < 0) return;
        SocketTable& t = table();
        MutexLock guard(t.mutex);
        // This is still the entry the constructor saw: its fd stays set while busy is above zero,
        // so the slot can't have been reallocated.
        SocketEntry& e = t.entries[handle_];
        // The last user of a closed socket does the close that closesocket put off. With two calls
        // running, the first to finish takes busy from 2 to 1 and leaves the descriptor alone; the
        // second reaches 0 and closes it.
        if (--e.busy == 0 && e.closed) {
            ::close(e.fd);
            e = SocketEntry{};
        }
    }
    // A copy would lower busy a second time for a single increment.
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

  private:
    ws::SOCKET handle_;
    int fd_ = -1;
};

// Takes over fd only on success. On INVALID_SOCKET the descriptor still belongs to the caller,
// which must close it.
ws::SOCKET allocateHandle(int fd) {
    SocketTable& t = table();
    MutexLock guard(t.mutex);
    // LAST_SOCKET tries visit each handle from 1 to 0x7FFE exactly once, wherever the search
    // starts, so falling out of the loop means that none is free.
    for (int tried = 0; tried < LAST_SOCKET; ++tried) {
        int h = t.next;
        // Advanced before the slot is tested, so the search goes on past it either way. If handle
        // 5 is given out and closed at once, the next socket gets 6, and 5 comes up again only
        // after the wrap from 0x7FFE to 1.
        t.next = (h == LAST_SOCKET) ? FIRST_SOCKET : h + 1;
        if (t.entries[h].fd < 0) {
            t.entries[h] = SocketEntry{fd, 0, false};
            ++t.open;
            return static_cast<ws::SOCKET>(h);
        }
    }
    return ws::INVALID_SOCKET;
}

// As in Windows Sockets, a failure is returned as the error code itself instead of through
// WSAGetLastError, and it leaves the startup count alone.
int16_t WSAStartup(uint16_t versionRequested, ws::WSADATA* data) {
    // The low byte is the major version and the high byte the minor one. 0x0101 asks for 1.1 and
    // passes; 0x0001 asks for 1.0 and is refused; 0x0002 asks for 2.0, passes, and is answered
    // with 1.1.
    const uint8_t major = versionRequested & 0xFF;
    const uint8_t minor = versionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    if (data == nullptr) return ws::WSAEFAULT;
    // Clearing the record first also ends both strings: each array is one byte longer than the
    // limit given to strncpy.
    std::memset(data, 0, sizeof *data);
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    std::strncpy(data->szDescription, "vzcam Windows Sockets 1.1 on POSIX", ws::WSADESCRIPTION_LEN);
    std::strncpy(data->szSystemStatus, "Running", ws::WSASYS_STATUS_LEN);
    data->iMaxSockets = LAST_SOCKET;
    data->iMaxUdpDg = 0;
    startupCount.fetch_add(1);
    return 0;
}

int16_t WSACleanup() {
    int count = startupCount.load();
    // Lowers the count only if it is still above zero. A failed exchange reloads count, so of two
    // threads cleaning up at a count of 1, one succeeds and the other sees 0 and gets
    // WSANOTINITIALISED. A plain decrement could take the count to -1.
    while (count > 0) {
        if (startupCount.compare_exchange_weak(count, count - 1)) return 0;
    }
    return fail(ws::WSANOTINITIALISED);
}

int16_t WSAGetLastError() {
    return lastError;
}

ws::SOCKET socketProc(int16_t af, int16_t type, int16_t protocol) {
    if (startupCount.load() == 0) {
        fail(ws::WSANOTINITIALISED);
        return ws::INVALID_SOCKET;
    }
    // The address family numbers are translated because they differ between systems: IPv6 is 23 in
    // the Windows numbering.
    const int family = af == ws::WS_AF_INET ? AF_INET : af == ws::WS_AF_INET6 ? AF_INET6 : -1;
    if (family < 0) {
        fail(ws::WSAEAFNOSUPPORT);
        return ws::INVALID_SOCKET;
    }
    int posixType = type == ws::WS_SOCK_STREAM ? SOCK_STREAM : type == 2 ? SOCK_DGRAM : -1;
    if (posixType < 0) {
        fail(ws::WSAEINVAL);
        return ws::INVALID_SOCKET;
    }
    // SOCK_CLOEXEC keeps the descriptor out of programs the process starts with exec. The protocol
    // needs no translation, as IP protocol numbers are the same on both sides (TCP is 6).
    int fd = ::socket(family, posixType | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        failFromErrno();
        return ws::INVALID_SOCKET;
    }
    ws::SOCKET s = allocateHandle(fd);
    // With the handle table full, the new descriptor has no owner and must be closed here or it
    // would leak.
    if (s == ws::INVALID_SOCKET) {
        ::close(fd);
        fail(ws::WSAEMFILE);
    }
    return s;
}

int16_t closesocket(ws::SOCKET s) {
    SocketTable& t = table();
    MutexLock guard(t.mutex);
    if (s < FIRST_SOCKET || s > LAST_SOCKET) return fail(ws::WSAENOTSOCK);
    SocketEntry& e = t.entries[s];
    // A second closesocket on the same handle fails here, even while the first is still waiting
    // for running calls to finish.
    if (e.fd < 0 || e.closed) return fail(ws::WSAENOTSOCK);
    // Lowered at once in both branches below, so the deferred close in ~SocketUse must not lower
    // it again.
    --t.open;
    if (e.busy == 0) {
        ::close(e.fd);
        e = SocketEntry{};
    } else {
        // From here on new calls are refused, while those already counted in busy keep a
        // descriptor number the system can't reuse. The shutdown wakes them, and the last one
        // closes it.
        e.closed = true;
        ::shutdown(e.fd, SHUT_RDWR);
    }
    return 0;
}

// A connect interrupted by a signal goes on in the background; wait for it
// to finish and take its outcome.
int finishInterruptedConnect(int fd) {
    for (;;) {
        // poll reports errors and hang-ups even though only POLLOUT is requested, so a failed
        // connect ends the wait as well as a successful one.
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        int error = 0;
        socklen_t length = sizeof error;
        // Writability alone doesn't mean success; SO_ERROR holds the outcome of the connect. It is
        // moved into errno so that the caller can treat it like a direct failure of connect.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
        return 0;
    }
}

// The POSIX form of a Windows Sockets address: a sockaddr_in, or a
// sockaddr_in6 when its family says so and the length holds it. False, with
// the error set, for a short record or another family.
bool posixAddress(const ws::sockaddr_in* name, int16_t nameLength, ::sockaddr_storage& address,
                  socklen_t& addressLength) {
    // The length is checked before the family is read, so that even the first field is read only
    // from a record of at least 16 bytes.
    if (name == nullptr || nameLength < static_cast<int16_t>(sizeof(ws::sockaddr_in))) {
        fail(ws::WSAEFAULT);
        return false;
    }
    if (name->sin_family == ws::WS_AF_INET) {
        auto& in4 = reinterpret_cast<::sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        // Port and address are in network order in both layouts and are copied unswapped. Only the
        // family number changes.
        in4.sin_port = name->sin_port;
        in4.sin_addr.s_addr = name->sin_addr.s_addr;
        addressLength = sizeof in4;
        return true;
    }
    if (name->sin_family != ws::WS_AF_INET6) {
        fail(ws::WSAEAFNOSUPPORT);
        return false;
    }
    // The check above guarantees only 16 bytes. An IPv6 family with nameLength 16 is refused here,
    // before the copy below reads 28.
    if (nameLength < static_cast<int16_t>(sizeof(ws::sockaddr_in6))) {
        fail(ws::WSAEFAULT);
        return false;
    }
    ws::sockaddr_in6 given;
    // name is declared as the 16-byte record, so the longer one is copied out whole instead of
    // being read through that type.
    std::memcpy(&given, name, sizeof given);
    auto& in6 = reinterpret_cast<::sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = given.sin6_port;
    in6.sin6_flowinfo = given.sin6_flowinfo;
    std::memcpy(&in6.sin6_addr, given.sin6_addr, sizeof given.sin6_addr);
    in6.sin6_scope_id = given.sin6_scope_id;
    addressLength = sizeof in6;
    return true;
}

int16_t connectProc(ws::SOCKET s, const ws::sockaddr_in* name, int16_t nameLength) {
    SocketUse use(s);
    if (!use.valid()) return fail(ws::WSAENOTSOCK);
    ::sockaddr_storage address{};
    socklen_t addressLength = 0;
    // posixAddress has already recorded the error, so only the return value is left to give.
    if (!posixAddress(name, nameLength, address, addressLength)) return ws::SOCKET_ERROR;
    int r;
    int error;
    {
        // A blocking connect waits on the network: other calls run meanwhile.
        BlockingCallYield yield;
        r = ::connect(use.fd(), reinterpret_cast<const ::sockaddr*>(&address), addressLength);
        if (r < 0 && errno == EINTR) {
            // After a signal the connect carries on in the kernel. A non-blocking caller must not
            // be held, so it is told the connect is under way (EINPROGRESS, which becomes
            // WSAEWOULDBLOCK); a blocking caller expects the final result and waits for it.
            const bool blocking = (::fcntl(use.fd(), F_GETFL) & O_NONBLOCK) == 0;
            if (!blocking)
                errno = EINPROGRESS;
            else
                r = finishInterruptedConnect(use.fd());
        }
        // Saved before the block ends, because the destructor of yield runs there and may change
        // errno.
        error = errno;
    }
    errno = error;
    if (r < 0) {
        // The system's reason reaches the caller through VzLastErrorDetail.
        setErrorDetailFromErrno("", error);
        return failFromErrno();
    }
    return 0;
}

int16_t ioctlsocket(ws::SOCKET s, int32_t command, uint32_t* argument) {
    SocketUse use(s);
    if (!use.valid()) return fail(ws::WSAENOTSOCK);
    if (argument == nullptr) return fail(ws::WSAEFAULT);
    if (command == ws::WS_FIONBIO) {
        int flags = ::fcntl(use.fd(), F_GETFL);
        if (flags < 0) return failFromErrno();
        // The other status flags are read first and written back, so that only O_NONBLOCK changes.
        flags = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(use.fd(), F_SETFL, flags) < 0 ? failFromErrno() : 0;
    }
    if (command == FIONREAD_WS) {
        // FIONREAD writes an int, so it goes through a local variable and the caller's argument is
        // set only on success.
        int pending = 0;
        if (::ioctl(use.fd(), FIONREAD, &pending) < 0) return failFromErrno();
        *argument = static_cast<uint32_t>(pending);
        return 0;
    }
    return fail(ws::WSAEINVAL);
}

uint16_t htonsProc(uint16_t hostShort) {
    return htons(hostShort);
}

uint32_t inetAddr(const char* dotted) {
    if (dotted == nullptr) return ws::WS_INADDR_NONE;
    // Text that is not an address gives the same all-ones value as a null pointer. The result is
    // in network byte order.
    return ::inet_addr(dotted);
}

int16_t recvProc(ws::SOCKET s, char* buffer, int16_t length, int16_t flags) {
    SocketUse use(s);
    if (!use.valid()) return fail(ws::WSAENOTSOCK);
    if (length < 0) return fail(ws::WSAEINVAL);
    // Only these two Windows flag bits are translated; other bits are ignored.
    const int posixFlags = (flags & 0x1 ? MSG_OOB : 0) | (flags & 0x2 ? MSG_PEEK : 0);
    for (;;) {
        ssize_t n = ::recv(use.fd(), buffer, static_cast<size_t>(length), posixFlags);
        // The cast can't overflow, since n is at most length and length is at most 32767. Zero is
        // passed on as it is: for a nonzero length on a stream it means that the peer has finished
        // sending.
        if (n >= 0) return static_cast<int16_t>(n);
        // A signal that arrives before any data restarts the receive, so the caller never sees
        // WSAEINTR from here.
        if (errno != EINTR) return failFromErrno();
    }
}

int16_t sendProc(ws::SOCKET s, const char* buffer, int16_t length, int16_t flags) {
    SocketUse use(s);
    if (!use.valid()) return fail(ws::WSAENOTSOCK);
    if (length < 0) return fail(ws::WSAEINVAL);
    // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default. With it the call fails with EPIPE, reported as WSAESHUTDOWN.
    const int posixFlags = MSG_NOSIGNAL | (flags & 0x1 ? MSG_OOB : 0);
    for (;;) {
        ssize_t n = ::send(use.fd(), buffer, static_cast<size_t>(length), posixFlags);
        // May be less than length, for instance on a non-blocking socket whose buffer is nearly
        // full; the caller has to send the rest.
        if (n >= 0) return static_cast<int16_t>(n);
        if (errno != EINTR) return failFromErrno();
    }
}

int16_t setsockoptProc(ws::SOCKET s, int16_t level, int16_t optionName, const char* optionValue,
                       int16_t optionLength) {
    SocketUse use(s);
    if (!use.valid()) return fail(ws::WSAENOTSOCK);
    if (optionValue == nullptr) return fail(ws::WSAEFAULT);
    if (level == ws::WS_SOL_SOCKET && optionName == ws::WS_SO_LINGER) {
        if (optionLength < static_cast<int16_t>(sizeof(ws::linger))) return fail(ws::WSAEFAULT);
        ws::linger given;
        // optionValue is a plain char pointer that may not be aligned for the record. The copy
        // also bridges the field widths: 16 bits in the Windows layout, int in the POSIX one.
        std::memcpy(&given, optionValue, sizeof given);
        ::linger posix{given.l_onoff != 0 ? 1 : 0, given.l_linger};
        return ::setsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &posix, sizeof posix) < 0
                   ? failFromErrno()
                   : 0;
    }
    if (level == ws::WS_IPPROTO_TCP && optionName == TCP_NODELAY_WS) {
        if (optionLength < 1) return fail(ws::WSAEFAULT);
        int on = 0;
        // Accepts the flag in any width from one byte up, looking at no more than the first four.
        // The bytes 0, 1, 0, 0 combine to 1, so the option is turned on; only all zeros turn it
        // off.
        for (int i = 0; i < optionLength && i < 4; ++i) on |= optionValue[i];
        on = on != 0;
        return ::setsockopt(use.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0
                   ? failFromErrno()
                   : 0;
    }
    return fail(WSAENOPROTOOPT);
}

// The record gethostbyname answers with; one per thread, as the sockets
// layer owns it and the caller only reads it until its next call.
struct HostRecord {
    // Its pointers lead into the other members of the same record, so a copy of host alone still
    // depends on this thread's record.
    ws::hostent host;
    char name[256];
    char* aliases[1];
    char addresses[MAX_HOST_ADDRESSES][4];
    // One element more than the addresses, for the null pointer that ends the list.
    char* addressList[MAX_HOST_ADDRESSES + 1];
};
thread_local HostRecord hostRecord;

int16_t wsaErrorFromLookup(int code) {
    switch (code) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_FAMILY:
            return ws::WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return ws::WSATRY_AGAIN;
        case EAI_SYSTEM:
            // EAI_SYSTEM means the reason is in errno, so nothing that can change errno may run
            // between the look-up and this call.
            return wsaErrorFromErrno(errno);
        default:
            return ws::WSANO_RECOVERY;
    }
}

ws::hostent* gethostbyname(const char* name) {
    if (startupCount.load() == 0) {
        fail(ws::WSANOTINITIALISED);
        return nullptr;
    }
    if (name == nullptr || name[0] == '\0') {
        fail(ws::WSAHOST_NOT_FOUND);
        return nullptr;
    }
    addrinfo hints{};
    // A hostent describes a single address family, and this one is filled with 4-byte IPv4
    // addresses; IPv6 results come through getAddresses.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int r;
    {
        BlockingCallYield yield;
        r = ::getaddrinfo(name, nullptr, &hints, &found);
    }
    if (r != 0) {
        // Kept before the calls below, which may overwrite errno while the detail text still needs
        // it.
        const int lookupErrno = errno;
        fail(wsaErrorFromLookup(r));
        if (r == EAI_SYSTEM)
            setErrorDetailFromErrno(name, lookupErrno);
        else
            setErrorDetail(std::string(name) + ": " + ::gai_strerror(r));
        return nullptr;
    }
    HostRecord& h = hostRecord;
    // getaddrinfo puts the canonical name on the first result only; without one, the name asked
    // for is used.
    const char* canonical = found->ai_canonname != nullptr ? found->ai_canonname : name;
    std::strncpy(h.name, canonical, sizeof h.name - 1);
    // strncpy writes no terminator when the name fills the space, so a name of 255 characters or
    // more is cut and ended here.
    h.name[sizeof h.name - 1] = '\0';
    h.aliases[0] = nullptr;
    int count = 0;
    for (addrinfo* a = found; a != nullptr && count < MAX_HOST_ADDRESSES; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(::sockaddr_in)) continue;
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(a->ai_addr);
        // Each address is listed once, at its first position, so the system's order of preference
        // is kept and a caller trying them in turn doesn't repeat one.
        bool seen = false;
        for (int i = 0; i < count; ++i) {
            if (std::memcmp(h.addresses[i], &in->sin_addr.s_addr, 4) == 0) seen = true;
        }
        if (seen) continue;
        std::memcpy(h.addresses[count], &in->sin_addr.s_addr, 4);
        h.addressList[count] = h.addresses[count];
        ++count;
    }
    ::freeaddrinfo(found);
    // Checked only after the list has been freed, so this return doesn't leak it.
    if (count == 0) {
        fail(ws::WSANO_DATA);
        return nullptr;
    }
    h.addressList[count] = nullptr;
    h.host.h_name = h.name;
    h.host.h_aliases = h.aliases;
    h.host.h_addrtype = ws::WS_AF_INET;
    h.host.h_length = 4;
    h.host.h_addr_list = h.addressList;
    return &h.host;
}

// One address of a look-up in the Windows layout; false for a family the
// library has no socket for.
bool socketAddressOf(const addrinfo& a, ws::socket_address& out) {
    // Clears the whole union, so sin_zero and the bytes past a 16-byte address are zero rather
    // than left over from an earlier use of the slot.
    std::memset(&out, 0, sizeof out);
    if (a.ai_family == AF_INET && a.ai_addrlen >= sizeof(::sockaddr_in)) {
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(a.ai_addr);
        out.length = sizeof(ws::sockaddr_in);
        out.address.in4.sin_family = ws::WS_AF_INET;
        out.address.in4.sin_port = in->sin_port;
        out.address.in4.sin_addr.s_addr = in->sin_addr.s_addr;
        return true;
    }
    if (a.ai_family == AF_INET6 && a.ai_addrlen >= sizeof(::sockaddr_in6)) {
        const auto* in = reinterpret_cast<const ::sockaddr_in6*>(a.ai_addr);
        out.length = sizeof(ws::sockaddr_in6);
        out.address.in6.sin6_family = ws::WS_AF_INET6;
        out.address.in6.sin6_port = in->sin6_port;
        out.address.in6.sin6_flowinfo = in->sin6_flowinfo;
        std::memcpy(out.address.in6.sin6_addr, &in->sin6_addr, sizeof out.address.in6.sin6_addr);
        out.address.in6.sin6_scope_id = in->sin6_scope_id;
        return true;
    }
    return false;
}

int16_t getAddresses(const char* host, uint16_t port, int16_t flags, ws::socket_address* found,
                     int16_t capacity) {
    if (startupCount.load() == 0) return fail(ws::WSANOTINITIALISED);
    if (found == nullptr || capacity <= 0) return fail(ws::WSAEFAULT);
    if (host == nullptr || host[0] == '\0') return fail(ws::WSAHOST_NOT_FOUND);
    addrinfo hints{};
    // Asks for both IPv4 and IPv6. The stream type in the next line keeps getaddrinfo from
    // repeating each address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service below is always a decimal number, so AI_NUMERICSERV spares a search for service
    // names.
    hints.ai_flags = AI_NUMERICSERV | ((flags & ws::WS_AI_NUMERICHOST) ? AI_NUMERICHOST : 0);
    // The port is taken in host order: 80 becomes "80", and getaddrinfo stores it in network order
    // in each address, which is why socketAddressOf copies it unswapped.
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    int r;
    {
        BlockingCallYield yield;
        r = ::getaddrinfo(host, service.c_str(), &hints, &list);
    }
    if (r != 0) {
        const int lookupErrno = errno;
        const int16_t result = fail(wsaErrorFromLookup(r));
        if (r == EAI_SYSTEM)
            setErrorDetailFromErrno(host, lookupErrno);
        else
            setErrorDetail(std::string(host) + ": " + ::gai_strerror(r));
        return result;
    }
    int16_t count = 0;
    for (addrinfo* a = list; a != nullptr && count < capacity; a = a->ai_next) {
        // count moves on only when an address was accepted, so a refused one leaves its slot to be
        // overwritten by the next and the results have no gaps.
        if (socketAddressOf(*a, found[count])) ++count;
    }
    ::freeaddrinfo(list);
    return count > 0 ? count : fail(ws::WSANO_DATA);
}

// Answers -1 for a handle that is out of range, free or closed, without setting the thread's last
// error. It doesn't raise busy, so the descriptor remains owned by the table and the caller must
// not close it.
int32_t socketDescriptor(ws::SOCKET s) {
    SocketTable& t = table();
    MutexLock guard(t.mutex);
    if (s < FIRST_SOCKET || s > LAST_SOCKET) return -1;
    const SocketEntry& e = t.entries[s];
    return (e.fd < 0 || e.closed) ? -1 : e.fd;
}

// Each entry is converted from the signature the library calls it by, so a
// procedure whose signature drifts from its declaration does not compile.
template <typename Proc>
void* address(Proc f) {
    // Converting a function pointer to void* is only conditionally supported in C++, but POSIX
    // relies on it for dlsym. The caller must convert back to the same procedure type before
    // calling.
    return reinterpret_cast<void*>(f);
}

}  // namespace

const ModuleTable& posixWinsockModule() {
    // Built on first use: the loader may ask for it during static start-up.
    static const ModuleProc procs[] = {
        {ws::proc_names::WSAStartup, address<ws::WSAStartupProc>(&WSAStartup)},
        {ws::proc_names::WSACleanup, address<ws::WSACleanupProc>(&WSACleanup)},
        {ws::proc_names::WSAGetLastError, address<ws::WSAGetLastErrorProc>(&WSAGetLastError)},
        {ws::proc_names::socket, address<ws::SocketProc>(&socketProc)},
        {ws::proc_names::closesocket, address<ws::CloseSocketProc>(&closesocket)},
        {ws::proc_names::connect, address<ws::ConnectProc>(&connectProc)},
        {ws::proc_names::ioctlsocket, address<ws::IoctlSocketProc>(&ioctlsocket)},
        {ws::proc_names::htons, address<ws::HtonsProc>(&htonsProc)},
        {ws::proc_names::inet_addr, address<ws::InetAddrProc>(&inetAddr)},
        {ws::proc_names::recv, address<ws::RecvProc>(&recvProc)},
        {ws::proc_names::send, address<ws::SendProc>(&sendProc)},
        {ws::proc_names::setsockopt, address<ws::SetSockOptProc>(&setsockoptProc)},
        {ws::proc_names::gethostbyname, address<ws::GetHostByNameProc>(&gethostbyname)},
        {ws::DESCRIPTOR_PROC_NAME, address<ws::SocketDescriptorProc>(&socketDescriptor)},
        {ws::ADDRESS_LOOKUP_PROC_NAME, address<ws::GetAddressesProc>(&getAddresses)},
    };
    static const ModuleTable module{procs, sizeof procs / sizeof procs[0]};
    return module;
}

int winsockStartupCount() {
    return startupCount.load();
}

int winsockOpenSocketCount() {
    SocketTable& t = table();
    MutexLock guard(t.mutex);
    return t.open;
}

}  // namespace vz::platform
