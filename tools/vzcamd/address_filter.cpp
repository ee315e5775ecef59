/*
 * Turns a comma-separated list of addresses and ranges into 16-byte prefixes and tests peers
 * against them. Parsing and testing both pass through canonicalBytes, so a single prefix
 * comparison serves IPv4 and IPv6 alike.
 */
#include "vzcamd/address_filter.h"

#include <charconv>

namespace vzcamd {

namespace {

// IPv4 addresses compare as IPv4-mapped IPv6, so that "10.0.0.0/8" also
// matches a client reaching a dual-stack listener as ::ffff:10.1.2.3.
std::array<uint8_t, 16> canonicalBytes(const asio::ip::address& address) {
    if (address.is_v4()) {
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    }
    return address.to_v6().to_bytes();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parseRange(std::string_view entry, AddressRange& range, std::string& error) {
    std::string_view addressText = entry;
    std::string_view prefixText;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
        addressText = entry.substr(0, slash);
        prefixText = entry.substr(slash + 1);
    }
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(std::string(addressText), ec);
    if (ec) {
        error = "not an address: " + std::string(entry);
        return false;
    }
    const int familyBits = address.is_v4() ? 32 : 128;
    int prefix = familyBits;
    if (!prefixText.empty() || entry.find('/') != std::string_view::npos) {
        auto [end, err] =
            std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
        // Stopping short of the end means trailing text, as in "8x".
        if (err != std::errc() || end != prefixText.data() + prefixText.size() || prefix < 0 ||
            prefix > familyBits) {
            error = "bad prefix length: " + std::string(entry);
            return false;
        }
    }
    range.bytes = canonicalBytes(address);
    range.prefixBits = prefix + (address.is_v4() ? 96 : 0);
    return true;
}

bool rangeContains(const AddressRange& range, const std::array<uint8_t, 16>& bytes) {
    int bits = range.prefixBits;
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
        if ((range.bytes[i] & mask) != (bytes[i] & mask)) return false;
    }
    return true;
}

}  // namespace

bool parseAddressFilter(std::string_view text, AddressFilter& filter, std::string& error) {
    // After a false return the filter holds just the ranges before the bad entry. That may be
    // none, which admits everyone, so a caller must not use it.
    filter.ranges.clear();
    while (true) {
        const size_t comma = text.find(',');
        std::string_view entry = trim(text.substr(0, comma));
        // Blank text and a trailing comma end here too, so success means at least one range.
        if (entry.empty()) {
            error = "empty entry in address list";
            return false;
        }
        AddressRange range;
        if (!parseRange(entry, range, error)) return false;
        filter.ranges.push_back(range);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool filterAdmits(const AddressFilter& filter, const asio::ip::address& address) {
    if (filter.ranges.empty()) return true;
    const std::array<uint8_t, 16> bytes = canonicalBytes(address);
    for (const AddressRange& range : filter.ranges) {
        if (rangeContains(range, bytes)) return true;
    }
    return false;
}

}  // namespace vzcamd
