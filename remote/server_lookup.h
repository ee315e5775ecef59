// The addresses at which a remote handle's server is tried, in order.
#pragma once

#include <cstdint>

#include "remote/server_address.h"
#include "remote/socket_binding.h"

namespace vz {

constexpr int16_t MAX_SERVER_ADDRESSES = 8;

struct ServerCandidates {
    ws::socket_address addresses[MAX_SERVER_ADDRESSES];
    int16_t count = 0;
};

// A dotted IPv4 address is taken as it is; any other host goes to the
// sockets module's address look-up (IPv6 and IPv4, the bracket forms as
// address texts only) or, when the module has none, to gethostbyname and
// its first IPv4 address. Returns 0, or VZERR_HOSTNOTFOUND with no
// candidate (a malformed name, a host that is not found, an IPv6 address
// for a module that has no look-up).
int16_t lookUpServer(const ServerAddress& server, ServerCandidates& candidates);

}  // namespace vz
