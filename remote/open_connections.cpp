// Turns are tickets served in order, so a thread that calls again at once
// queues behind the threads already waiting instead of overtaking them.
#include "remote/open_connections.h"

#include "interface/slot_table.h"
#include "platform/library_lock.h"
#include "platform/message_loop.h"

namespace vz {

namespace {

struct OpenConnection {
    int16_t socket = -1;  // -1: the record is free
    uint32_t serial = 0;  // tells a reused socket value from the one waited on
    uint32_t nextTicket = 0;
    uint32_t nowServing = 0;
    int32_t silenceLimitMs = 0;
    bool silent = false;
    std::optional<uint8_t> statusFlags;
};

// A connection exists only for an open or opening slot.
OpenConnection connections[SLOT_COUNT];
uint32_t connectionsMade = 0;

OpenConnection* find(int16_t socket) {
    if (socket < 0) return nullptr;
    for (OpenConnection& c : connections) {
        if (c.socket == socket) return &c;
    }
    return nullptr;
}

void awaitNotice() {
    platform::SocketWaitHint hint(-1, platform::WaitFor::notice);
    platform::MSG message;
    platform::PeekMessage(&message, 0, 0, 0, platform::PM_NOREMOVE);
}

}  // namespace

void registerConnection(int16_t socket, int32_t silenceLimitMs) {
    for (OpenConnection& c : connections) {
        if (c.socket < 0) {
            c = OpenConnection{socket, ++connectionsMade, 0, 0, silenceLimitMs, false, {}};
            return;
        }
    }
}

void forgetConnection(int16_t socket) {
    if (OpenConnection* c = find(socket)) *c = OpenConnection{};
    platform::postLibraryNotice();
}

void rememberStatusFlags(int16_t socket, uint8_t flags) {
    if (OpenConnection* c = find(socket)) c->statusFlags = flags;
}

std::optional<uint8_t> rememberedStatusFlags(int16_t socket) {
    const OpenConnection* c = find(socket);
    return c != nullptr ? c->statusFlags : std::nullopt;
}

int32_t silenceLimitOf(int16_t socket) {
    const OpenConnection* c = find(socket);
    return c != nullptr ? c->silenceLimitMs : 0;
}

void markSilent(int16_t socket) {
    if (OpenConnection* c = find(socket)) c->silent = true;
}

bool wentSilent(int16_t socket) {
    const OpenConnection* c = find(socket);
    return c != nullptr && c->silent;
}

ConnectionTurn::ConnectionTurn(int16_t socket) : socket_(socket) {
    if (socket < 0) {
        granted_ = true;
        return;
    }
    OpenConnection* c = find(socket);
    if (c == nullptr) return;
    const uint32_t serial = c->serial;
    const uint32_t ticket = c->nextTicket++;
    while (c->nowServing != ticket) {
        awaitNotice();
        // The connection may have been closed while this call waited, and
        // its socket value even handed to a newer one.
        c = find(socket);
        if (c == nullptr || c->serial != serial) return;
    }
    granted_ = true;
    held_ = true;
}

ConnectionTurn::~ConnectionTurn() {
    if (!held_) return;
    if (OpenConnection* c = find(socket_)) {
        ++c->nowServing;
        platform::postLibraryNotice();
    }
}

}  // namespace vz
