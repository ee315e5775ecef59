// A WS-Discovery Probe as it arrives in one datagram, and whether this
// device answers it: the Types and Scopes a client asks for, matched by
// namespace URI and by the scope rules the client names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vzcamd::onvif {

// A type such as dn:NetworkVideoTransmitter with its prefix resolved: the
// prefix a client uses is its own choice, the namespace is what counts.
struct QualifiedName {
    std::string namespaceUri;
    std::string localName;
    bool operator==(const QualifiedName&) const = default;
};

enum class ScopeRule {
    rfc3986,  // segment-wise prefix of scheme, authority and path (the default)
    strcmp0,  // the whole scope, byte for byte
    unknown,  // a rule this device does not implement: it matches nothing
};

struct Probe {
    std::string messageId;  // echoed in RelatesTo
    std::vector<QualifiedName> types;
    std::vector<std::string> scopes;
    ScopeRule scopeRule = ScopeRule::rfc3986;
};

enum class DatagramKind {
    probe,      // a Probe to consider
    other,      // well-formed discovery traffic that is not a Probe (Hello, Bye, matches)
    malformed,  // not XML, a DOCTYPE, too deep, a Probe without MessageID, ...
};

struct ProbeReading {
    DatagramKind kind = DatagramKind::malformed;
    Probe probe;  // filled when kind is probe
};

// The largest datagram read; a Probe from a real client is under 1 KiB.
constexpr size_t MAX_DISCOVERY_DATAGRAM = 16 * 1024;

// The longest MessageID echoed back; a longer one makes the datagram
// malformed rather than a large reply.
constexpr size_t MAX_MESSAGE_ID = 256;

ProbeReading readProbe(std::string_view datagram);

// What a device announces: its types and scopes.
struct DeviceDescription {
    std::vector<QualifiedName> types;
    std::vector<std::string> scopes;
};

// True when every type the probe names is one of the device's and every
// scope it names matches one of the device's by the probe's rule. A probe
// with neither matches every device.
bool probeMatches(const Probe& probe, const DeviceDescription& device);

bool scopeMatches(std::string_view asked, std::string_view offered, ScopeRule rule);

}  // namespace vzcamd::onvif
