// Name look-ups of the IP dialects (visca-tcp, visca-ip), bounded in time:
// a link opens with the library lock held, so a look-up that the system's
// resolver lets run for its own timeouts (seconds per server and attempt)
// would hold every other call of the process up meanwhile.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vz::devices {

// Longer than a resolver on a working network takes; a name not resolved by
// then fails the open.
constexpr std::chrono::milliseconds LOOKUP_TIMEOUT{2000};

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The addresses of host:port for the socket type (SOCK_STREAM, SOCK_DGRAM),
// or none, with the reason in the error detail, when the name does not
// resolve within the bound. The look-up runs on a thread of its own; one
// still running at the bound is left to finish there, joined and freed by a
// later look-up or at unload.
AddressList lookUpHost(const std::string& host, uint16_t port, int socketType,
                       std::chrono::milliseconds bound = LOOKUP_TIMEOUT);

}  // namespace vz::devices
