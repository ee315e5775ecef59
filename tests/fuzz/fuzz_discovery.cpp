// Any datagram on the discovery port: read without a crash, a hang or a
// leak, and every answer the server would send for it is itself well-formed
// discovery XML whatever the Probe's MessageID held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vzcamd/onvif/discovery_identity.h"
#include "vzcamd/onvif/discovery_messages.h"
#include "vzcamd/onvif/discovery_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vzcamd::onvif;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const ProbeReading reading = readProbe(datagram);
    if (reading.kind != DatagramKind::probe) return 0;
    if (!probeMatches(reading.probe, deviceDescription())) return 0;
    const Announcement device{"urn:uuid:00000000-0000-5000-8000-000000000000", announcedTypes(),
                              deviceDescription().scopes,
                              "http://127.0.0.1:8080/onvif/device_service", 1};
    const std::string reply =
        probeMatchesMessage(device, "urn:uuid:1", reading.probe.messageId, {1, 1});
    if (readProbe(reply).kind != DatagramKind::other) std::abort();
    return 0;
}
