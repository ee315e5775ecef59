/*
 * Fills the candidate list from address text, from the module's optional look-up, or from
 * gethostbyname, in that order. Calls go through socketProcs, so the sockets library must be bound
 * first. The count is zeroed at the start and raised only on success, so a failure leaves no
 * candidate.
 */
#include "remote/server_lookup.h"

#include <cstring>

#include "include/vzcam.h"

namespace vz {

namespace {

void addIpv4(ServerCandidates& candidates, uint32_t address, uint16_t port) {
    ws::socket_address& a = candidates.addresses[candidates.count++];
    std::memset(&a, 0, sizeof a);
    a.length = sizeof(ws::sockaddr_in);
    a.address.in4.sin_family = ws::WS_AF_INET;
    a.address.in4.sin_port = socketProcs.htons(port);
    // Already in network byte order, from inet_addr or the host entry, so only the port is
    // converted.
    a.address.in4.sin_addr.s_addr = address;
}

}  // namespace

int16_t lookUpServer(const ServerAddress& server, ServerCandidates& candidates) {
    candidates.count = 0;
    if (!server.wellFormed) return VZERR_HOSTNOTFOUND;
    if (!server.bracketed) {
        const uint32_t address = socketProcs.inet_addr(server.host.c_str());
        if (address != ws::WS_INADDR_NONE) {
            addIpv4(candidates, address, server.port);
            return 0;
        }
    }
    if (socketProcs.getAddresses != nullptr) {
        const int16_t flags = server.bracketed ? ws::WS_AI_NUMERICHOST : 0;
        const int16_t found = socketProcs.getAddresses(server.host.c_str(), server.port, flags,
                                                       candidates.addresses, MAX_SERVER_ADDRESSES);
        if (found <= 0) return VZERR_HOSTNOTFOUND;
        candidates.count = found;
        return 0;
    }
    if (server.bracketed) return VZERR_HOSTNOTFOUND;
    const ws::hostent* host = socketProcs.gethostbyname(server.host.c_str());
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        return VZERR_HOSTNOTFOUND;
    uint32_t address;
    // The entry is a plain char pointer; copying the bytes avoids relying on its alignment.
    std::memcpy(&address, host->h_addr_list[0], sizeof address);
    addIpv4(candidates, address, server.port);
    return 0;
}

}  // namespace vz
