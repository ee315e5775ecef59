/*
 * Wraps the platform's socket procedures in a table with the same procedure names. A wrapper
 * counts the call or consults the shared controls in standin(), then calls the real procedure,
 * which it finds by name in the platform's table; procedures with nothing to count or inject are
 * entered directly. An injected failure returns before the real call and leaves its code in a
 * thread-local that lastError reads first. reset puts the controls back to passing everything
 * through.
 */
#include "tests/remote/standin_winsock.h"

#include <cstring>
#include <deque>
#include <string>

#include "include/vzcam.h"
#include "platform/winsock.h"
#include "platform/winsock_posix.h"

namespace vz::test {

namespace ws = platform::winsock;

namespace {

void* realProc(const char* name) {
    const platform::ModuleTable& t = platform::posixWinsockModule();
    for (size_t i = 0; i < t.count; ++i) {
        if (std::strcmp(t.procs[i].name, name) == 0) return t.procs[i].address;
    }
    return nullptr;
}

// The cast is unchecked, so Proc must match the named procedure, and the name must be in the
// platform's table, or the result is null.
template <typename Proc>
Proc real(const char* name) {
    return reinterpret_cast<Proc>(realProc(name));
}

// Zero means nothing was injected and lastError asks the real module. The socket, recv, lookup and
// send wrappers clear it before their real call, so that an older injected code does not hide the
// real one.
thread_local int16_t injectedError = 0;

int16_t startup(uint16_t version, ws::WSADATA* data) {
    ++standin().startups;
    return real<ws::WSAStartupProc>("WSAStartup")(version, data);
}
int16_t cleanup() {
    ++standin().cleanups;
    return real<ws::WSACleanupProc>("WSACleanup")();
}
int16_t lastError() {
    return injectedError != 0 ? injectedError : real<ws::WSAGetLastErrorProc>("WSAGetLastError")();
}
ws::SOCKET socketProc(int16_t af, int16_t type, int16_t protocol) {
    if (standin().refuseSocket) {
        injectedError = ws::WSAEMFILE;
        return ws::INVALID_SOCKET;
    }
    injectedError = 0;
    return real<ws::SocketProc>("socket")(af, type, protocol);
}
int16_t closeProc(ws::SOCKET s) {
    ++standin().closes;
    return real<ws::CloseSocketProc>("closesocket")(s);
}
int16_t recvProc(ws::SOCKET s, char* buffer, int16_t length, int16_t flags) {
    injectedError = 0;
    const int16_t n = real<ws::RecvProc>("recv")(s, buffer, length, flags);
    // Records the size asked for, not the size received. Failed attempts and the end of the stream
    // leave no entry.
    if (n > 0) {
        std::lock_guard<std::mutex> guard(standin().mutex);
        standin().recvRequests.push_back(length);
    }
    return n;
}
ws::hostent* lookup(const char* name) {
    ++standin().lookups;
    injectedError = 0;
    return real<ws::GetHostByNameProc>("gethostbyname")(name);
}
int16_t sendProc(ws::SOCKET s, const char* buffer, int16_t length, int16_t flags) {
    StandinControls& c = standin();
    // The index counts attempts from 0, failed ones included: with sendWouldBlock 2 and sendFailAt
    // 2, the first two sends would block and the third fails hard. The hard failure is checked
    // first and uses up no would-block.
    const int index = c.sendCalls++;
    if (index == c.sendFailAt) {
        injectedError = ws::WSAECONNRESET;
        return ws::SOCKET_ERROR;
    }
    if (c.sendWouldBlock > 0) {
        --c.sendWouldBlock;
        injectedError = ws::WSAEWOULDBLOCK;
        return ws::SOCKET_ERROR;
    }
    injectedError = 0;
    const int limit = c.sendLimit;
    // With a limit of 100, a send of 368 bytes passes on 100, and the caller sees the short count.
    // A limit of 0 passes the whole length.
    const auto take = static_cast<int16_t>(limit > 0 && limit < length ? limit : length);
    return real<ws::SendProc>("send")(s, buffer, take, flags);
}

struct ReducedModule {
    std::vector<platform::ModuleProc> procs;
    platform::ModuleTable table;
};

}  // namespace

void StandinControls::reset() {
    refuseSocket = false;
    sendWouldBlock = 0;
    // Indexes start at 0, so -1 matches no send.
    sendFailAt = -1;
    sendLimit = 0;
    sendCalls = 0;
    startups = 0;
    cleanups = 0;
    closes = 0;
    lookups = 0;
    std::lock_guard<std::mutex> guard(mutex);
    recvRequests.clear();
}

StandinControls& standin() {
    static StandinControls controls;
    return controls;
}

const platform::ModuleTable& standinModule() {
    static const platform::ModuleProc standinProcs[] = {
        {"WSAStartup", reinterpret_cast<void*>(&startup)},
        {"WSACleanup", reinterpret_cast<void*>(&cleanup)},
        {"WSAGetLastError", reinterpret_cast<void*>(&lastError)},
        {"socket", reinterpret_cast<void*>(&socketProc)},
        {"closesocket", reinterpret_cast<void*>(&closeProc)},
        {"connect", realProc("connect")},
        {"ioctlsocket", realProc("ioctlsocket")},
        {"htons", realProc("htons")},
        {"inet_addr", realProc("inet_addr")},
        {"recv", reinterpret_cast<void*>(&recvProc)},
        {"send", reinterpret_cast<void*>(&sendProc)},
        {"setsockopt", realProc("setsockopt")},
        {"gethostbyname", reinterpret_cast<void*>(&lookup)},
    };
    static const platform::ModuleTable table{standinProcs,
                                             sizeof standinProcs / sizeof standinProcs[0]};
    return table;
}

// Each call adds a table that lives until the program ends, so one that is still registered stays
// valid. A name the real module does not have gives a full copy.
const platform::ModuleTable& realModuleWithout(const char* procName) {
    static std::deque<ReducedModule> made;  // addresses stay put
    const platform::ModuleTable& t = platform::posixWinsockModule();
    ReducedModule& m = made.emplace_back();
    for (size_t i = 0; i < t.count; ++i) {
        if (std::strcmp(t.procs[i].name, procName) != 0) m.procs.push_back(t.procs[i]);
    }
    // Filled in only after the last push_back, because a growing vector moves its elements and
    // would leave the table pointing at the old ones.
    m.table = platform::ModuleTable{m.procs.data(), m.procs.size()};
    return m.table;
}

void useSocketModule(const platform::ModuleTable* table) {
    // The library is unbound before the table is replaced, so it lets go of the old one while that
    // is still registered.
    WEP(0);
    platform::registerModule("WINSOCK.DLL", table);
}

}  // namespace vz::test
