// The status flags of the last status reply each connection received, for
// VzHandleState. Reached with the library lock held, like the rest of the
// remote back end.
#pragma once

#include <cstdint>
#include <optional>

namespace vz {

void rememberStatusFlags(int16_t socket, uint8_t flags);
// Nothing when no status reply has arrived on the connection yet.
std::optional<uint8_t> rememberedStatusFlags(int16_t socket);
void forgetStatusFlags(int16_t socket);

}  // namespace vz
