#include "remote/status_memory.h"

#include <array>

#include "interface/slot_table.h"

namespace vz {

namespace {

// One entry per open connection at most, and there are at most SLOT_COUNT.
struct RememberedFlags {
    int16_t socket = -1;
    uint8_t flags = 0;
};
std::array<RememberedFlags, SLOT_COUNT> remembered;

RememberedFlags* entryFor(int16_t socket) {
    for (RememberedFlags& entry : remembered) {
        if (entry.socket == socket) return &entry;
    }
    return nullptr;
}

}  // namespace

void rememberStatusFlags(int16_t socket, uint8_t flags) {
    if (socket < 0) return;
    RememberedFlags* entry = entryFor(socket);
    if (entry == nullptr) entry = entryFor(-1);
    if (entry == nullptr) return;  // more connections than slots: not ours to remember
    *entry = RememberedFlags{socket, flags};
}

std::optional<uint8_t> rememberedStatusFlags(int16_t socket) {
    if (socket < 0) return std::nullopt;
    const RememberedFlags* entry = entryFor(socket);
    if (entry == nullptr) return std::nullopt;
    return entry->flags;
}

void forgetStatusFlags(int16_t socket) {
    if (socket < 0) return;
    if (RememberedFlags* entry = entryFor(socket)) *entry = RememberedFlags{};
}

}  // namespace vz
