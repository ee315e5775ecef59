// "vzcam list --discover": one WS-Discovery Probe for network video
// transmitters, sent to the discovery group, and the ProbeMatches that come
// back before the deadline, read into what a person needs to reach each
// device: its endpoint, name, hardware, scopes and service addresses.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vzcam_cli {

// The Probe, with messageId as its MessageID.
std::string discoveryProbe(const std::string& messageId);

// The matches of one datagram that answers the Probe messageId (none for
// any other message). from: the sender's address.
std::vector<nlohmann::json> readProbeMatches(const std::string& datagram,
                                             const std::string& messageId, const std::string& from);

// Probes for seconds; "devices" (one per endpoint, in the order they
// answered), or "error" when the Probe could not be sent.
nlohmann::json discoverDevices(double seconds);

// The lines a person reads of discoverDevices' result.
std::string humanDiscovery(const nlohmann::json& result);

}  // namespace vzcam_cli
