// The messages this device sends over SOAP-over-UDP: ProbeMatches to the
// client that asked, Hello and Bye to the discovery group.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vzcamd::onvif {

// What a client learns about this device from discovery.
struct Announcement {
    std::string endpointAddress;     // urn:uuid:..., the same across restarts
    std::vector<std::string> types;  // as written, with the prefixes declared in every message
    std::vector<std::string> scopes;
    std::string xaddrs;  // the device service URL on the HTTP listener
    unsigned metadataVersion = 1;
};

// Orders this device's messages for a client: a new instance at every start,
// a message number counting up within it.
struct AppSequence {
    uint64_t instanceId = 0;
    uint64_t messageNumber = 0;
};

std::string probeMatchesMessage(const Announcement& device, std::string_view messageId,
                                std::string_view relatesTo, AppSequence sequence);
std::string helloMessage(const Announcement& device, std::string_view messageId,
                         AppSequence sequence);
std::string byeMessage(const Announcement& device, std::string_view messageId,
                       AppSequence sequence);

}  // namespace vzcamd::onvif
