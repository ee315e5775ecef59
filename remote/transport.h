// Framed requests out, fixed-size replies in, over a non-blocking socket
// made to behave like a blocking one: whenever the socket would block, the
// loops wait in PeekMessage, where other callers' library calls run. On a
// connection with a silence limit (remote/open_connections.h) a loop that
// has waited that long without a byte moving fails, and the connection is
// marked as gone silent.
//
// Each operation takes the socket value once from its slot and passes it
// here, so every exchange of one call goes to the same connection even if
// the handle is closed and reopened by someone else while the call waits.
#pragma once

#include <cstdint>

#include "protocol/wire_format.h"

namespace vz {

struct RemoteCommand {
    uint8_t code;
    int16_t param1;
    int16_t param2;
    int16_t param3;
};

// The server's view of its camera, as the wire carries it (offsets in
// protocol/wire_format.h).
struct RemoteStatus {
    uint8_t bytes[wire::REMOTE_STATUS_SIZE];
};

// Sends length (0..510) payload bytes behind their 2-byte length. Returns
// length + 2 once the whole frame has been handed to the socket, or -1.
int16_t sendFrame(int16_t socket, const uint8_t* payload, int16_t length);

// One successful receive of 1..maximum bytes; 0 when the server closed the
// connection; -1 on an error.
int16_t receiveBytes(int16_t socket, uint8_t* destination, int16_t maximum);

// Gathers exactly count bytes over as many receives as they take. Returns 1,
// or 0 when the connection closes or fails first.
int16_t receiveBlock(int16_t socket, uint8_t* destination, int16_t count);

// Returns 1 when the command frame was sent, 0 when it was not.
int16_t sendCommand(int16_t socket, const RemoteCommand& command);

// Reads one status reply. Returns 1, or 0 with status untouched when the
// connection fails or the reply is not a status.
int16_t receiveStatus(int16_t socket, RemoteStatus& status);

// Builds the 10-byte request header of a message of that type.
void putRequestHeader(uint8_t* payload, uint8_t msgType);

}  // namespace vz
