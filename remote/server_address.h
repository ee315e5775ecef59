// The camera name of a remote handle: a host name or dotted IPv4 address,
// optionally followed by ":<port>" (1..65535) to reach a server on another
// port than REMOTE_PORT; or an IPv6 address in brackets, "[ADDRESS]" or
// "[ADDRESS]:<port>".
#pragma once

#include <cstdint>
#include <string>

namespace vz {

struct ServerAddress {
    std::string host;  // what goes to inet_addr and the host look-up
    uint16_t port;
    // The host came in brackets: an address text, never a name to look up.
    bool bracketed = false;
    // False for a name that begins with "[" and is not one of the bracket
    // forms; no server is looked up for it.
    bool wellFormed = true;
};

// A name without a valid port suffix is taken whole, with REMOTE_PORT.
ServerAddress parseServerName(const char* cameraName);

}  // namespace vz
