// Opening and closing a remote handle: the binding of the sockets library,
// the server's verdict at open, and every way an open can fail with the
// clean-up each one owes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/module_loader.h"
#include "platform/winsock.h"
#include "remote/server_address.h"
#include "tests/remote/remote_fixture.h"

namespace vz::test {
namespace {

using Open = RemoteTest;
namespace ws = platform::winsock;

// The library must refuse to bind when any one of these is absent. The address look-up procedure
// is not listed, because the library binds without it and then reaches IPv4 only; a later test
// covers that case.
constexpr const char* procNames[] = {
    "WSAStartup", "WSACleanup",  "WSAGetLastError", "socket",    "closesocket",
    "connect",    "ioctlsocket", "htons",           "inet_addr", "recv",
    "send",       "setsockopt",  "gethostbyname"};

TEST_F(Open, WithoutSocketsLibraryEveryRemoteOpenFails) {
    useSocketModule(nullptr);
    // The second attempt shows that a failed bind leaves nothing behind that would let a later
    // open go further.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // 77 is a marker: a failed open must leave the caller's handle variable as it was, so any
        // write to it shows.
        int16_t handle = 77;
        EXPECT_EQ(VZOPEN("camera.example", "hi", 0, &handle), VZERR_NOSOCKETLIB);
        EXPECT_EQ(handle, 77);
    }
    EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), 0);
}

TEST_F(Open, LibraryLackingAnyProcedureIsUnloadedAgain) {
    for (const char* missing : procNames) {
        useSocketModule(&realModuleWithout(missing));
        int16_t handle = 77;
        EXPECT_EQ(VZOPEN("127.0.0.1", "hi", 0, &handle), VZERR_NOSOCKETLIB) << missing;
        EXPECT_EQ(handle, 77);
        // The module was loaded before the missing procedure could be noticed, so a count of 0
        // means that the failed bind gave it back.
        EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), 0) << missing;
    }
}

TEST_F(Open, LibraryIsBoundOnceAndReleasedByWep) {
    ScriptedServer first([](Peer& p) { acceptOpen(p); });
    ScriptedServer second([](Peer& p) { acceptOpen(p); });
    int16_t a = openOn(first);
    int16_t b = openOn(second);
    EXPECT_NE(a, b);
    // Two opens, one load: the second open uses the binding made by the first.
    EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), 1);
    closeHandle(a);
    closeHandle(b);
    EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), 1);  // stays bound
    // WEP drops the binding that the closes left in place. The second call below finds nothing
    // bound and still returns 1.
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(platform::moduleLoadCount("WINSOCK.DLL"), 0);
    EXPECT_EQ(WEP(0), 1);
}

// One way for an open to fail. The loop below runs arrange first, then starts the server if there
// is a script, then builds the name from the port.
struct FailureRow {
    const char* what;
    std::function<void()> arrange;              // on the stand-in's controls
    std::function<void(Peer&)> script;          // null: no server
    std::function<std::string(uint16_t)> name;  // camera name from the server's port
    // More than one code is allowed where timing decides: when the server closes after the hello,
    // the client may notice it while sending the start command or only while waiting for the
    // status.
    std::vector<int16_t> codes;                 // any of these
    // 0 when the open fails before a socket exists, 1 once one was created, whatever stage failed
    // after that.
    int closes;                                 // closesocket calls owed
};

std::string onPort(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

TEST_F(Open, EveryFailureCleansUpWhatItStarted) {
    // A complete status reply whose only oddity is its type, so that the type check is what
    // rejects it and not a short read.
    const Bytes wrongType = [] {
        StatusFields s;
        s.replyType = 13;
        return statusReply(s);
    }();
    // The rows follow the stages of an open: look-up, socket, connect, hello, start command,
    // status.
    const FailureRow rows[] = {
        {"unresolvable name",
         [] {},
         nullptr,
         [](uint16_t) { return std::string("nohost.invalid"); },
         {VZERR_HOSTNOTFOUND},
         0},
        {"unresolvable name with port",
         [] {},
         nullptr,
         [](uint16_t) { return std::string("nohost.invalid:5100"); },
         {VZERR_HOSTNOTFOUND},
         0},
        {"no socket",
         [] { standin().refuseSocket = true; },
         nullptr,
         [](uint16_t) { return std::string("127.0.0.1"); },
         {VZERR_SOCKET},
         0},
        {"refused",
         [] {},
         nullptr,
         [](uint16_t) { return onPort(closedPort()); },
         {VZERR_CONNECT},
         1},
        {"hello not sent",
         [] { standin().sendFailAt = 0; },
         [](Peer& p) { p.readsEndOfStream(); },
         onPort,
         {VZERR_SEND},
         1},
        {"start not sent",
         [] { standin().sendFailAt = 1; },
         [](Peer& p) {
             p.read(41);
             p.readsEndOfStream();
         },
         onPort,
         {VZERR_SEND},
         1},
        {"closed after hello",
         [] {},
         [](Peer& p) { p.read(41); },
         onPort,
         {VZERR_SEND, VZERR_RECEIVE},
         1},
        {"status of the wrong type",
         [] {},
         [&](Peer& p) {
             // 60 bytes are the 41 of the hello and the 19 of the start command, so the status is
             // answered only after both have arrived.
             p.read(60);
             p.write(wrongType);
             p.readsEndOfStream();
         },
         onPort,
         {VZERR_RECEIVE},
         1},
        {"closed mid-status",
         [] {},
         [](Peer& p) {
             p.read(60);
             // 200 bytes are less than a whole status, and the script ends there, so the client's
             // receive meets the end of the stream part way.
             p.write(Bytes(200, 0));
         },
         onPort,
         {VZERR_RECEIVE},
         1},
    };
    useSocketModule(&standinModule());
    for (const FailureRow& row : rows) {
        // The reset has to come before arrange: it clears the counts of the previous row, and done
        // later it would also wipe the failure just set up.
        standin().reset();
        row.arrange();
        std::unique_ptr<ScriptedServer> server;
        uint16_t port = 0;
        // An empty script converts to false. The port then stays 0, which does no harm because the
        // names in those rows ignore it.
        if (row.script) {
            server = std::make_unique<ScriptedServer>(row.script);
            port = server->port();
        }
        int16_t handle = 77;
        const int16_t result = VZOPEN(row.name(port).c_str(), "hi", 0, &handle);
        EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), result), row.codes.end())
            << row.what << ": " << result;
        EXPECT_EQ(handle, 77) << row.what;
        // Start-up happens before the look-up, so even an unresolvable name owes exactly one
        // start-up and one clean-up.
        EXPECT_EQ(standin().startups, 1) << row.what;
        EXPECT_EQ(standin().cleanups, 1) << row.what;
        EXPECT_EQ(standin().closes, row.closes) << row.what;
        EXPECT_EQ(socketsNow(), 0) << row.what;
        if (server) server->join();
    }
}

TEST_F(Open, SessionErrorComesFromTheFirstStatusAndOnlyControlObeysIt) {
    struct Case {
        uint8_t flags;
        int16_t sessionError;
    };
    // The lowest flag wins: 0x05 has bits 1 and 4 set and gives the error of 1; 0x0C has 4 and 8
    // and gives the error of 4; 0x08 alone gives the camera error. Bit 2 and the upper four bits,
    // as in 0x02 and 0xF0, cause none.
    const Case cases[] = {{0x05, VZERR_REMOTEFLAG1},
                          {0x0C, VZERR_REMOTEFLAG4},
                          {0x08, VZERR_CAMERAOPEN},
                          {0x02, 0},
                          {0xF0, 0}};
    for (Case c : cases) {
        Bytes afterOpen;
        ScriptedServer server([&](Peer& p) {
            StatusFields s;
            s.flags = c.flags;
            acceptOpen(p, s);
            afterOpen = p.read(19);
            // This later status does not set the case's flags. The control call after it must
            // still return the error taken from the first status.
            StatusFields later;
            later.zoom = 12;
            p.write(statusReply(later));
            // Only a session without an error sends the HOME command, so only then are there 19
            // more bytes to read before the end of the stream.
            if (c.sessionError == 0) {
                Bytes more = p.read(19);
                afterOpen.insert(afterOpen.end(), more.begin(), more.end());
            }
            p.readsEndOfStream();
        });
        int16_t handle = openOn(server);
        CameraPosition position{};
        // Reading the position works even in a session with an error; only control calls are held
        // back.
        EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
        EXPECT_EQ(+position.zoom, 12);
        EXPECT_EQ(VZCONTROL(handle, VZCTRL_HOME), c.sessionError) << int(c.flags);
        if (c.sessionError != 0) {
            // Tested before the code itself, and nothing goes out.
            EXPECT_EQ(VZCONTROL(handle, 99), c.sessionError);
            EXPECT_EQ(VZCONTROL(handle, -1), c.sessionError);
        }
        // The close has to come before the join, because the script waits for the end of the
        // stream. The join in turn makes afterOpen ready to be read here.
        closeHandle(handle);
        server.join();
        Bytes expected = commandFrame(65, 0);
        if (c.sessionError == 0) {
            Bytes home = commandFrame(4);
            expected.insert(expected.end(), home.begin(), home.end());
        }
        EXPECT_EQ(afterOpen, expected) << int(c.flags);
    }
}

TEST_F(Open, DottedNamesSkipTheLookupAndOtherNamesUseIt) {
    useSocketModule(&standinModule());
    struct Case {
        std::string host;
        int lookups;
        bool opens;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, true}, {"localhost", 1, true}, {"255.255.255.255", 1, false}};
    for (const Case& c : cases) {
        standin().reset();
        ScriptedServer server([](Peer& p) { acceptOpen(p); });
        const std::string name = c.host + ":" + std::to_string(server.port());
        int16_t handle = -1;
        const int16_t result = VZOPEN(name.c_str(), "hi", 12345, &handle);
        EXPECT_EQ(standin().lookups, c.lookups) << c.host;
        EXPECT_EQ(result == VZERR_OK, c.opens) << c.host << " " << result;
        if (result == VZERR_OK) {
            closeHandle(handle);
            server.join();
        } else {
            // No client completed an open here, so the script is abandoned; joining would wait for
            // a peer that does not come.
            server.abandon();
        }
    }
}

TEST(ServerName, PortSuffixIsTakenOnlyWhenItIsAValidPort) {
    struct Case {
        const char* name;
        const char* host;
        uint16_t port;
    };
    // A suffix counts as a port only if it is a number from 1 to 65535 behind a non-empty host.
    // Otherwise the whole text stays the host and the port is 5100: camera:65536 is one too high
    // and is kept entire. The last colon splits, so a:b:81 gives host a:b and port 81.
    const Case cases[] = {
        {"camera", "camera", 5100},
        {"camera:80", "camera", 80},
        {"10.0.0.1:65535", "10.0.0.1", 65535},
        {"camera:1", "camera", 1},
        {"camera:0", "camera:0", 5100},
        {"camera:65536", "camera:65536", 5100},
        {"camera:", "camera:", 5100},
        {":80", ":80", 5100},
        {"camera:8x", "camera:8x", 5100},
        {"camera:123456", "camera:123456", 5100},
        {"a:b:81", "a:b", 81},
        {"camera:-1", "camera:-1", 5100},
    };
    for (const Case& c : cases) {
        const ServerAddress a = parseServerName(c.name);
        EXPECT_EQ(a.host, c.host) << c.name;
        EXPECT_EQ(a.port, c.port) << c.name;
    }
}

TEST(ServerName, BracketsHoldAnAddressAndMalformedBracketFormsAreMarked) {
    struct Case {
        const char* name;
        const char* host;
        uint16_t port;
        bool wellFormed;
    };
    // Colons inside the brackets belong to the address, and a scope such as %lo stays in the host.
    // A bad port is not folded back into the host as it is without brackets: [::1]:0 makes the
    // whole name malformed.
    const Case cases[] = {
        {"[::1]:5103", "::1", 5103, true},
        {"[::1]", "::1", 5100, true},
        {"[fe80::1%lo]:80", "fe80::1%lo", 80, true},
        {"[127.0.0.1]:81", "127.0.0.1", 81, true},
        {"[::1", "", 5100, false},
        {"[::1]:", "", 5100, false},
        {"[::1]:0", "", 5100, false},
        {"[::1]:65536", "", 5100, false},
        {"[::1]:x", "", 5100, false},
        {"[::1]5103", "", 5100, false},
        {"[]:5103", "", 5100, false},
        {"[[::1]]:5103", "", 5100, false},
        {"[::1]]:5103", "", 5100, false},
    };
    for (const Case& c : cases) {
        const ServerAddress a = parseServerName(c.name);
        EXPECT_EQ(a.wellFormed, c.wellFormed) << c.name;
        EXPECT_TRUE(a.bracketed) << c.name;
        // Host and port are compared only for well-formed names; for the others the mark alone is
        // what a caller goes by.
        if (!c.wellFormed) continue;
        EXPECT_EQ(a.host, c.host) << c.name;
        EXPECT_EQ(a.port, c.port) << c.name;
    }
    // Without brackets nothing changes: the last colon still splits.
    EXPECT_FALSE(parseServerName("a:b:81").bracketed);
    EXPECT_TRUE(parseServerName("a:b:81").wellFormed);
}

TEST_F(Open, MalformedBracketFormsAreNotFoundWithoutALookupOrASocket) {
    // The same refusal must come from both modules, since the name is judged before either is
    // asked to resolve it.
    for (const platform::ModuleTable* module :
         {&standinModule(), &platform::posixWinsockModule()}) {
        useSocketModule(module);
        standin().reset();
        for (const char* name : {"[::1", "[::1]:0", "[::1]x", "[]", "[::1]:99999"}) {
            int16_t handle = 77;
            EXPECT_EQ(VZOPEN(name, "hi", 0, &handle), VZERR_HOSTNOTFOUND) << name;
            EXPECT_EQ(handle, 77) << name;
        }
        EXPECT_EQ(standin().lookups, 0);
    }
}

TEST_F(Open, AModuleWithoutTheAddressLookUpReachesIpv4AloneAsBefore) {
    useSocketModule(&realModuleWithout(ws::ADDRESS_LOOKUP_PROC_NAME));
    ScriptedServer server([](Peer& p) { acceptOpen(p); });
    const std::string name = "localhost:" + std::to_string(server.port());
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN(name.c_str(), "hi", 0, &handle), VZERR_OK);
    closeHandle(handle);
    server.join();
    const std::string bracketed = "[::1]:" + std::to_string(server.port());
    // The port is the one that just served, yet the code is host not found and not a connect
    // failure: without the address look-up, an IPv6 address cannot be resolved at all.
    EXPECT_EQ(VZOPEN(bracketed.c_str(), "hi", 0, &handle), VZERR_HOSTNOTFOUND);
}

// A name whose first address refuses the connection (127.0.0.2, where no
// server listens) and whose second reaches the server: the system's own
// look-up cannot be told to answer so.
int16_t refusedThenLoopback(const char* /*host*/, uint16_t port, int16_t flags,
                            ws::socket_address* found, int16_t capacity) {
    ws::GetAddressesProc real = nullptr;
    const platform::ModuleTable& module = platform::posixWinsockModule();
    for (size_t i = 0; i < module.count; ++i) {
        // The real look-up is found by name in the platform's table, so that the socket addresses
        // are filled in by the platform's own code.
        if (std::strcmp(module.procs[i].name, ws::ADDRESS_LOOKUP_PROC_NAME) == 0)
            real = reinterpret_cast<ws::GetAddressesProc>(module.procs[i].address);
    }
    if (real == nullptr) return -1;
    // Both addresses must fit, and each real call must give exactly one. Anything else returns -1,
    // so a test never runs on half a list.
    if (capacity < 2 || real("127.0.0.2", port, flags, &found[0], 1) != 1) return -1;
    if (real("127.0.0.1", port, flags, &found[1], 1) != 1) return -1;
    // The result is the number of addresses found; found[0] is the one that refuses and is tried
    // first.
    return 2;
}

const platform::ModuleTable& moduleWithTwoAddressLookUp() {
    // Both objects are static because the returned table is used after this function ends, and it
    // points into the vector's storage.
    static std::vector<platform::ModuleProc> procs;
    static platform::ModuleTable table{};
    const platform::ModuleTable& real = platform::posixWinsockModule();
    // Working on a copy leaves the platform's own table intact for the other tests.
    procs.assign(real.procs, real.procs + real.count);
    for (platform::ModuleProc& p : procs) {
        if (std::strcmp(p.name, ws::ADDRESS_LOOKUP_PROC_NAME) == 0)
            p.address = reinterpret_cast<void*>(&refusedThenLoopback);
    }
    // The table is built after the vector is filled, since assign may move the storage that data()
    // points to.
    table = platform::ModuleTable{procs.data(), procs.size()};
    return table;
}

TEST_F(Open, ANameIsTriedAtEachOfItsAddressesInTurn) {
    useSocketModule(&moduleWithTwoAddressLookUp());
    ScriptedServer server([](Peer& p) { acceptOpen(p); });
    // The host part can be any name, because the replaced look-up ignores it and uses only the
    // port.
    const std::string name = "camera.test:" + std::to_string(server.port());
    // Taken once the server is up, so that the difference below comes from the open alone.
    const int socketsBefore = platform::winsockOpenSocketCount();
    int16_t handle = -1;
    ASSERT_EQ(VZOPEN(name.c_str(), "hi", 0, &handle), VZERR_OK);
    // The refused attempt left no socket behind: only the open one counts.
    EXPECT_EQ(platform::winsockOpenSocketCount(), socketsBefore + 1);
    closeHandle(handle);
    server.join();
}

}  // namespace
}  // namespace vz::test
