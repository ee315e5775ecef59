// The fields of a discovery message that the tests check, read by
// namespace with libxml2.
#pragma once

#include <string>

namespace onvif_test {

struct DiscoveryReply {
    std::string action;  // the last part: ProbeMatches, Hello, Bye
    std::string relatesTo;
    std::string endpointAddress;
    std::string types;
    std::string scopes;
    std::string xaddrs;
};

// Empty fields for what the message lacks; an empty action when it is no
// SOAP 1.2 envelope.
DiscoveryReply readDiscoveryReply(const std::string& datagram);

// A Probe as a client sends it, with this MessageID and Types content
// (dn: is the ONVIF network namespace).
std::string probeMessage(const std::string& messageId,
                         const std::string& types = "dn:NetworkVideoTransmitter");

}  // namespace onvif_test
