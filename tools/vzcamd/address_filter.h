// Lists of address ranges (CIDR) that decide who may connect and who may
// control the camera.
#pragma once

#include <array>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vzcamd {

// One range: an address of 16 bytes (IPv4 as IPv4-mapped IPv6) and the
// number of leading bits that must match.
struct AddressRange {
    std::array<uint8_t, 16> bytes{};
    int prefixBits = 0;
};

// An empty filter admits every address.
struct AddressFilter {
    std::vector<AddressRange> ranges;
};

// Parses "10.0.0.0/8,192.168.1.5,::1/128". A bare address is a single host.
// Returns false and fills error on a malformed entry.
bool parseAddressFilter(std::string_view text, AddressFilter& filter, std::string& error);

bool filterAdmits(const AddressFilter& filter, const asio::ip::address& address);

}  // namespace vzcamd
