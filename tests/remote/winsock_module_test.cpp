// The platform's module loader and its "WINSOCK.DLL": Windows Sockets 1.1
// behaviour on POSIX sockets, called through the module's procedure table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/module_loader.h"
#include "platform/winsock.h"
#include "platform/winsock_posix.h"
#include "tests/remote/scripted_server.h"

namespace vz::test {
namespace {

namespace ws = platform::winsock;

// The cast is unchecked, so Proc must fit the named procedure. A name the module lacks gives null.
template <typename Proc>
Proc proc(uint16_t module, const char* name) {
    return reinterpret_cast<Proc>(platform::GetProcAddress(module, name));
}

TEST(ModuleLoader, LoadsRegisteredModulesByNameWithReferenceCounts) {
    platform::registerModule("WINSOCK.DLL", &platform::posixWinsockModule());
    // By the 16-bit Windows convention a result of 32 or less is an error code, and 2 means that
    // the file was not found.
    EXPECT_EQ(platform::LoadLibrary("NOSUCH.DLL"), 2);
    // Other code in the test program may hold the module already, so the counts are compared with
    // this one and not with zero.
    const int before = platform::moduleLoadCount("WINSOCK.DLL");
    // Module names match without regard to case, unlike the procedure names below: both spellings
    // must give the same handle and raise the same count.
    const uint16_t a = platform::LoadLibrary("winsock.dll");
    const uint16_t b = platform::LoadLibrary("WINSOCK.DLL");
    EXPECT_GT(a, 32);
    EXPECT_EQ(a, b);
    EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), before + 2);
    EXPECT_NE(platform::GetProcAddress(a, "send"), nullptr);
    EXPECT_EQ(platform::GetProcAddress(a, "SEND"), nullptr);  // names are exact
    EXPECT_EQ(platform::GetProcAddress(a, "WSAAsyncSelect"), nullptr);
    platform::FreeLibrary(a);
    platform::FreeLibrary(b);
    EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), before);
    // Only if nobody else held the module did the second FreeLibrary drop the last reference and
    // make the handle stale.
    if (before == 0) {
        EXPECT_EQ(platform::GetProcAddress(a, "send"), nullptr);
    }
}

// Loads the module, looks up its procedures and starts it up before each test, and undoes the
// startup and the load afterwards. The members have the names of the POSIX functions and hide them
// inside the tests: plain send goes through the module, while ::recv or ::accept acts on the raw
// descriptor at the other end.
class Sockets : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::registerModule("WINSOCK.DLL", &platform::posixWinsockModule());
        module_ = platform::LoadLibrary("WINSOCK.DLL");
        ASSERT_GT(module_, 32);
        startup = proc<ws::WSAStartupProc>(module_, "WSAStartup");
        cleanup = proc<ws::WSACleanupProc>(module_, "WSACleanup");
        lastError = proc<ws::WSAGetLastErrorProc>(module_, "WSAGetLastError");
        socket = proc<ws::SocketProc>(module_, "socket");
        closesocket = proc<ws::CloseSocketProc>(module_, "closesocket");
        connect = proc<ws::ConnectProc>(module_, "connect");
        ioctlsocket = proc<ws::IoctlSocketProc>(module_, "ioctlsocket");
        htons = proc<ws::HtonsProc>(module_, "htons");
        inetAddr = proc<ws::InetAddrProc>(module_, "inet_addr");
        recv = proc<ws::RecvProc>(module_, "recv");
        send = proc<ws::SendProc>(module_, "send");
        setsockopt = proc<ws::SetSockOptProc>(module_, "setsockopt");
        gethostbyname = proc<ws::GetHostByNameProc>(module_, "gethostbyname");
        descriptor = proc<ws::SocketDescriptorProc>(module_, ws::DESCRIPTOR_PROC_NAME);
        getAddresses = proc<ws::GetAddressesProc>(module_, ws::ADDRESS_LOOKUP_PROC_NAME);
        ws::WSADATA data;
        // The version word holds the major number in its low byte and the minor in its high byte,
        // so 0x0101 asks for 1.1.
        ASSERT_EQ(startup(0x0101, &data), 0);
        EXPECT_EQ(data.wVersion, 0x0101);
    }
    void TearDown() override {
        EXPECT_EQ(cleanup(), 0);
        platform::FreeLibrary(module_);
    }

    // The caller closes the returned socket. The connection completes in the listener's queue, so
    // it does not depend on the script thread having reached its accept.
    ws::SOCKET connectTo(uint16_t port) {
        ws::SOCKET s = socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
        ws::sockaddr_in a{};
        a.sin_family = ws::WS_AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = inetAddr("127.0.0.1");
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_EQ(connect(s, &a, sizeof a), 0);
        return s;
    }

    uint16_t module_ = 0;
    ws::WSAStartupProc startup;
    ws::WSACleanupProc cleanup;
    ws::WSAGetLastErrorProc lastError;
    ws::SocketProc socket;
    ws::CloseSocketProc closesocket;
    ws::ConnectProc connect;
    ws::IoctlSocketProc ioctlsocket;
    ws::HtonsProc htons;
    ws::InetAddrProc inetAddr;
    ws::RecvProc recv;
    ws::SendProc send;
    ws::SetSockOptProc setsockopt;
    ws::GetHostByNameProc gethostbyname;
    ws::SocketDescriptorProc descriptor;
    ws::GetAddressesProc getAddresses;
};

// A listener on the IPv6 loopback, or none when the machine has none.
class Ipv6Listener {
  public:
    Ipv6Listener() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof a;
        // The port is set only when every step succeeds, so a failure anywhere leaves it 0. The
        // descriptor may be open even then, and the destructor closes it either way.
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<::sockaddr*>(&a), length) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<::sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin6_port);
    }
    ~Ipv6Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }  // 0: no IPv6 loopback

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(Sockets, ByteOrderAndDottedAddresses) {
    // 5100 is 0x13EC; with its bytes swapped it reads as 0xEC13 on a little-endian machine.
    EXPECT_EQ(htons(5100), 0xEC13);
    const uint32_t loopback = inetAddr("127.0.0.1");
    // Compares the bytes as they lie in memory, since network order is about their position and
    // not about the integer's value.
    EXPECT_EQ(std::memcmp(&loopback, "\x7F\x00\x00\x01", 4), 0);
    EXPECT_EQ(inetAddr("camera.example"), ws::WS_INADDR_NONE);
    EXPECT_EQ(inetAddr("255.255.255.255"), ws::WS_INADDR_NONE);  // the same value
}

TEST_F(Sockets, HostLookupAnswersWithFourByteAddressesInNetworkOrder) {
    ws::hostent* h = gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, ws::WS_AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    EXPECT_EQ(std::memcmp(h->h_addr_list[0], "\x7F\x00\x00\x01", 4), 0);
    // The invalid top-level domain is reserved and never resolves, so the failure does not depend
    // on the network.
    EXPECT_EQ(gethostbyname("nohost.invalid"), nullptr);
    EXPECT_EQ(lastError(), ws::WSAHOST_NOT_FOUND);
}

TEST_F(Sockets, AddressLookUpAnswersEitherFamilyReadyForConnect) {
    ASSERT_NE(getAddresses, nullptr);
    struct Case {
        const char* host;
        int16_t family;
        int16_t length;
        const char* bytes;  // the address, network order
    };
    // The lengths are those of the whole socket address records, 16 bytes for IPv4 and 28 for
    // IPv6. The last case shows that an IPv4 address written in mapped form stays an IPv6 one: ten
    // zero bytes, FF FF, then 10.1.2.3.
    const Case cases[] = {
        {"127.0.0.1", ws::WS_AF_INET, 16, "\x7F\x00\x00\x01"},
        {"::1", ws::WS_AF_INET6, 28, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"},
        {"::ffff:10.1.2.3", ws::WS_AF_INET6, 28, "\0\0\0\0\0\0\0\0\0\0\xFF\xFF\x0A\x01\x02\x03"},
    };
    for (const Case& c : cases) {
        ws::socket_address found[4];
        ASSERT_EQ(getAddresses(c.host, 5103, ws::WS_AI_NUMERICHOST, found, 4), 1) << c.host;
        EXPECT_EQ(found[0].length, c.length) << c.host;
        // Family and port lie at the same place in both records, so the IPv4 view reads them for
        // either family. The address itself does not, so it is picked by family below.
        EXPECT_EQ(found[0].address.in4.sin_family, c.family) << c.host;
        EXPECT_EQ(found[0].address.in4.sin_port, htons(5103)) << c.host;
        const void* address = c.family == ws::WS_AF_INET
                                  ? static_cast<const void*>(&found[0].address.in4.sin_addr)
                                  : static_cast<const void*>(found[0].address.in6.sin6_addr);
        EXPECT_EQ(std::memcmp(address, c.bytes, c.family == ws::WS_AF_INET ? 4 : 16), 0) << c.host;
    }
    ws::socket_address found[8];
    // The machine may know localhost under one family or both, so only a minimum is fixed.
    EXPECT_GE(getAddresses("localhost", 80, 0, found, 8), 1);
    // An address text only, under the numeric flag: no name service.
    EXPECT_EQ(getAddresses("localhost", 80, ws::WS_AI_NUMERICHOST, found, 8), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAHOST_NOT_FOUND);
    // Brackets are the notation of URLs and not part of the address text, so a caller has to strip
    // them first.
    EXPECT_EQ(getAddresses("[::1]", 80, ws::WS_AI_NUMERICHOST, found, 8), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAHOST_NOT_FOUND);
    // No room for even one record is a fault of the call and gets its own code, although the
    // address is valid.
    EXPECT_EQ(getAddresses("::1", 80, ws::WS_AI_NUMERICHOST, found, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAEFAULT);
}

TEST_F(Sockets, Ipv6SocketsConnectWithTheLongRecordOnly) {
    Ipv6Listener listener;
    // A machine without IPv6 is no failure of the module, so the test is skipped there.
    if (listener.port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ws::socket_address target;
    ASSERT_EQ(getAddresses("::1", listener.port(), ws::WS_AI_NUMERICHOST, &target, 1), 1);
    const ws::SOCKET s = socket(ws::WS_AF_INET6, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
    ASSERT_GT(static_cast<int16_t>(s), 0);
    // An IPv6 family in a record as short as IPv4's is refused.
    EXPECT_EQ(connect(s, &target.address.in4, 16), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAEFAULT);
    // Same socket and same pointer as in the refused call, only with the full length: the refusal
    // must leave the socket fit to connect.
    ASSERT_EQ(connect(s, &target.address.in4, target.length), 0);
    const int peer = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(send(s, "v6", 2, 0), 2);
    char got[2] = {};
    // MSG_WAITALL waits for both bytes, since a stream may deliver them one at a time.
    EXPECT_EQ(::recv(peer, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::memcmp(got, "v6", 2), 0);
    ::close(peer);
    EXPECT_EQ(closesocket(s), 0);
    // A family the module has no socket for.
    EXPECT_EQ(socket(7, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP), ws::INVALID_SOCKET);
    EXPECT_EQ(lastError(), ws::WSAEAFNOSUPPORT);
}

TEST_F(Sockets, HandlesArePositiveAndNotReusedRightAway) {
    const ws::SOCKET a = socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
    // Read as a signed 16-bit number, a handle of 0x8000 or more would be negative, so the cast
    // checks that handles stay between 1 and 0x7FFF.
    ASSERT_GT(static_cast<int16_t>(a), 0);
    EXPECT_EQ(closesocket(a), 0);
    const ws::SOCKET b = socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
    EXPECT_GT(static_cast<int16_t>(b), 0);
    EXPECT_NE(a, b);
    char byte = 0;
    // A stale handle must be refused; if its number had been given to b at once, this byte would
    // have gone to the wrong socket.
    EXPECT_EQ(send(a, &byte, 1, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAENOTSOCK);
    EXPECT_EQ(closesocket(a), ws::SOCKET_ERROR);
    // The failed calls on the stale handle must not have touched the socket that is still open.
    EXPECT_EQ(closesocket(b), 0);
}

TEST_F(Sockets, NonBlockingReceiveWouldBlockAndErrorsArePerThread) {
    // The script sends nothing, so the receive below finds no data, and it keeps the connection
    // open until closesocket. That close also lets the script return at once, so join does not
    // have to sit out the read bound.
    ScriptedServer server([](Peer& p) { p.readsEndOfStream(); });
    const ws::SOCKET s = connectTo(server.port());
    uint32_t on = 1;
    EXPECT_EQ(ioctlsocket(s, ws::WS_FIONBIO, &on), 0);
    // Reads the flag from the underlying descriptor, so the check does not rest on the module's
    // own return value.
    EXPECT_NE(::fcntl(descriptor(s), F_GETFL) & O_NONBLOCK, 0);
    char buffer[16];
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAEWOULDBLOCK);
    // Starts at -1 so that the 0 expected below can only have come from the other thread, which
    // has had no error while this one still holds WSAEWOULDBLOCK.
    int16_t otherThreadError = -1;
    std::thread([&] { otherThreadError = lastError(); }).join();
    EXPECT_EQ(otherThreadError, 0);
    uint32_t off = 0;
    EXPECT_EQ(ioctlsocket(s, ws::WS_FIONBIO, &off), 0);
    EXPECT_EQ(::fcntl(descriptor(s), F_GETFL) & O_NONBLOCK, 0);
    closesocket(s);
    server.join();
}

TEST_F(Sockets, LingerRecordIsAppliedToTheSocket) {
    ScriptedServer server([](Peer& p) { p.readsEndOfStream(); });
    const ws::SOCKET s = connectTo(server.port());
    // Linger switched on, with a time of 5 seconds.
    const ws::linger option{1, 5};
    EXPECT_EQ(setsockopt(s, ws::WS_SOL_SOCKET, ws::WS_SO_LINGER,
                         reinterpret_cast<const char*>(&option), sizeof option),
              0);
    ::linger applied{};
    socklen_t length = sizeof applied;
    // Reads the option back into the system's own record, which shows that the module's record
    // reached the kernel with both values intact.
    ASSERT_EQ(::getsockopt(descriptor(s), SOL_SOCKET, SO_LINGER, &applied, &length), 0);
    // The system may report any nonzero value for an option that is on, so the test does not
    // insist on 1.
    EXPECT_NE(applied.l_onoff, 0);
    EXPECT_EQ(applied.l_linger, 5);
    closesocket(s);
    server.join();
}

// An unhandled SIGPIPE would end the whole test program, so reaching the expectations after the
// loop is itself part of the check.
TEST_F(Sockets, SendingToAClosedPeerFailsWithoutSignal) {
    ScriptedServer server([](Peer&) {});
    const ws::SOCKET s = connectTo(server.port());
    // The script returns at once and its thread closes the connection, so after join the peer is
    // certainly closed.
    server.join();
    char block[1024] = {};
    int16_t result = 0;
    // The first send may well succeed, because the peer's refusal comes back only in answer to
    // data. The loop retries for up to 100 rounds with 2 ms between them and stops at the first
    // error.
    for (int i = 0; i < 100 && result != ws::SOCKET_ERROR; ++i) {
        result = send(s, block, sizeof block, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(result, ws::SOCKET_ERROR);
    const int16_t e = lastError();
    // A POSIX send to a peer that has gone can fail with ECONNRESET or EPIPE, so two codes are
    // accepted.
    EXPECT_TRUE(e == ws::WSAECONNRESET || e == ws::WSAESHUTDOWN) << e;
    closesocket(s);
}

TEST_F(Sockets, RefusedConnectionAndStartupCounting) {
    const ws::SOCKET s = socket(ws::WS_AF_INET, ws::WS_SOCK_STREAM, ws::WS_IPPROTO_TCP);
    ws::sockaddr_in a{};
    a.sin_family = ws::WS_AF_INET;
    a.sin_port = htons(closedPort());
    a.sin_addr.s_addr = inetAddr("127.0.0.1");
    EXPECT_EQ(connect(s, &a, sizeof a), ws::SOCKET_ERROR);
    EXPECT_EQ(lastError(), ws::WSAECONNREFUSED);
    closesocket(s);
    // SetUp has already started the module once, so the counts are compared with this value. The
    // cleanup below balances only the startup made here and leaves the fixture's own for TearDown.
    const int started = platform::winsockStartupCount();
    ws::WSADATA data;
    EXPECT_EQ(startup(0x0101, &data), 0);
    EXPECT_EQ(platform::winsockStartupCount(), started + 1);
    EXPECT_EQ(cleanup(), 0);
    EXPECT_EQ(platform::winsockStartupCount(), started);
}

}  // namespace
}  // namespace vz::test
