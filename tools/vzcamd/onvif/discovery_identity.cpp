/*
 * Builds the identifiers and the description this device gives in discovery. The endpoint address
 * is a hash of a fixed prefix, the machine's identity and the caller's seed, while message
 * identifiers come from random bytes; both are written out by uuidText(). The device's types sit
 * in one table, from which both the matching form and the message form are made, so the two cannot
 * drift apart.
 */
#include "vzcamd/onvif/discovery_identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

#include "vzcamd/onvif/device_scopes.h"
#include "vzcamd/onvif/discovery_namespaces.h"

namespace vzcamd::onvif {

namespace {

struct AnnouncedType {
    const char* prefix;  // declared in every envelope this device sends
    // Probes are compared by namespace, since a client may choose other prefixes.
    const char* ns;
    const char* name;
};

// A camera that streams video (the ONVIF transmitter type) and has a device
// service.
constexpr std::array<AnnouncedType, 2> DEVICE_TYPES = {{
    {"dn", NETWORK_WSDL_NS, "NetworkVideoTransmitter"},
    {"tds", DEVICE_WSDL_NS, "Device"},
}};

// Takes the first non-empty first line of the two files, then the host name, then a fixed word, so
// there is always some text to hash.
std::string machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (std::getline(in, id) && !id.empty()) return id;
    }
    // Zero-filled and one byte longer than the size passed, so the name ends in a zero even if it
    // was cut.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) return host.data();
    return "vzcamd";
}

// Overwrites the version and variant bits, then writes hex groups of 8-4-4-4-12 digits. For
// version 5, a byte 6 of 0xA7 becomes 0x57; a byte 8 of 0xFF becomes 0xBF.
std::string uuidText(std::array<unsigned char, 16> bytes, unsigned version) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | (version << 4));
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char* digits = "0123456789abcdef";
    std::string text = "urn:uuid:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

// Any change to this text, even a space, gives every installed device a new identity.
std::string stableEndpointAddress(std::string_view seed) {
    const std::string name = "vzcamd discovery " + machineId() + " " + std::string(seed);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest.data(), &length, EVP_sha1(), nullptr);
    std::array<unsigned char, 16> bytes{};
    // SHA-1 yields 20 bytes; a UUID holds the first 16. Version 5 marks a name-based SHA-1 UUID.
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    return uuidText(bytes, 5);
}

std::string randomMessageId() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Identifiers only need to differ; the endpoint's own name and a
        // counter do when the generator fails.
        static uint64_t counter = 0;
        const std::string fallback = stableEndpointAddress(std::to_string(++counter));
        return fallback;
    }
    // Version 4 marks a random UUID.
    return uuidText(bytes, 4);
}

DeviceDescription deviceDescription() {
    DeviceDescription device;
    for (const AnnouncedType& type : DEVICE_TYPES) device.types.push_back({type.ns, type.name});
    device.scopes = deviceScopes();
    return device;
}

std::vector<std::string> announcedTypes() {
    std::vector<std::string> types;
    for (const AnnouncedType& type : DEVICE_TYPES) {
        types.push_back(std::string(type.prefix) + ":" + type.name);
    }
    return types;
}

}  // namespace vzcamd::onvif
