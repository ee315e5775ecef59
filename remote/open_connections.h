// The open connections of the remote handles, by socket value, and whose
// turn it is on each. One call at a time uses a connection, from its first
// request to its last reply, so that every reply reaches the call that asked
// for it; a call that finds the connection in use waits in PeekMessage,
// where other handles' calls run, until the calls before it are done.
//
// Everything here runs under the library lock.
#pragma once

#include <cstdint>
#include <optional>

namespace vz {

// Starts the record of a connection just made. silenceLimitMs: how long one
// wait on it may go without the server's side moving; 0 waits for ever.
void registerConnection(int16_t socket, int32_t silenceLimitMs);

// Ends the record: calls waiting for their turn on it give up.
void forgetConnection(int16_t socket);

// The connection's silence limit in milliseconds, 0 when there is none or
// the connection is not open.
int32_t silenceLimitOf(int16_t socket);

// Marks the connection as given up on after a silence, and asks whether it
// was.
void markSilent(int16_t socket);
bool wentSilent(int16_t socket);

// The status flags of the last status reply the connection received, for
// VzHandleState; nothing before the first one or once it is forgotten.
void rememberStatusFlags(int16_t socket, uint8_t flags);
std::optional<uint8_t> rememberedStatusFlags(int16_t socket);

// Held for the whole of one call on a connection.
class ConnectionTurn {
  public:
    // Waits until the calls that came before are done. A negative socket
    // (no sockets library) needs no turn.
    explicit ConnectionTurn(int16_t socket);
    ~ConnectionTurn();
    ConnectionTurn(const ConnectionTurn&) = delete;
    ConnectionTurn& operator=(const ConnectionTurn&) = delete;

    // False when the connection was closed while this call waited.
    bool granted() const { return granted_; }

  private:
    int16_t socket_;
    bool granted_ = false;
    bool held_ = false;
};

}  // namespace vz
