// Who this device is in discovery: its endpoint address, kept across
// restarts, what it offers, and fresh message identifiers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/onvif/discovery_probe.h"

namespace vzcamd::onvif {

// urn:uuid:... named from this host's machine id and the seed (the HTTP
// listening address), so that the same server on the same host keeps its
// identity across restarts and two servers on one host differ.
std::string stableEndpointAddress(std::string_view seed);

// urn:uuid:... from random bytes.
std::string randomMessageId();

// The types and scopes a Probe is matched against and a ProbeMatch lists.
DeviceDescription deviceDescription();
// The same types as they are written in a message, with the prefixes the
// envelope declares (dn:, tds:).
std::vector<std::string> announcedTypes();

}  // namespace vzcamd::onvif
