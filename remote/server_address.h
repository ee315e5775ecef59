// The camera name of a remote handle: a host name or dotted IPv4 address,
// optionally followed by ":<port>" (1..65535) to reach a server on another
// port than REMOTE_PORT.
#pragma once

#include <cstdint>
#include <string>

namespace vz {

struct ServerAddress {
    std::string host;  // what goes to inet_addr and gethostbyname
    uint16_t port;
};

// A name without a valid port suffix is taken whole, with REMOTE_PORT.
ServerAddress parseServerName(const char* cameraName);

}  // namespace vz
