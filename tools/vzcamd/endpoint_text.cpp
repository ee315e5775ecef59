/*
 * Turns socket endpoints into text, and listen settings back into endpoints. Writing goes through
 * plainAddress, so an IPv4-mapped peer prints like a plain IPv4 one. Parsing splits the text into
 * host and port, checks the port, then the address, and sets the endpoint once both have passed.
 */
#include "vzcamd/endpoint_text.h"

#include <charconv>

#include "protocol/wire_format.h"

namespace vzcamd {

asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address address = plainAddress(endpoint.address());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error) {
    return parseListenAddress(text, endpoint, error, vz::wire::REMOTE_PORT);
}

bool parseListenAddress(const std::string& text, asio::ip::tcp::endpoint& endpoint,
                        std::string& error, uint16_t defaultPort) {
    std::string host = text;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            error = "missing ] in " + text;
            return false;
        }
        // In "[::1]:5000" close is 4, so the host is the 3 characters from 1 and the port text
        // starts at 6.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                error = "expected :PORT after ] in " + text;
                return false;
            }
            portText = text.substr(close + 2);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    unsigned port = defaultPort;
    if (!portText.empty() || text.back() == ':') {
        // The end check refuses "80x", where parsing stops at the x. 70000 fits an unsigned, so
        // the bound must catch it before the cast to 16 bits.
        auto [end, err] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (err != std::errc() || end != portText.data() + portText.size() || port > 65535) {
            error = "bad port in " + text;
            return false;
        }
    }
    // make_address reads numeric addresses and looks up no names, so these spellings are replaced
    // first. ":8080" arrives here with an empty host.
    if (host.empty() || host == "*") host = "0.0.0.0";
    if (host == "localhost") host = "127.0.0.1";
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        error = "not an address: " + host;
        return false;
    }
    endpoint = asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port));
    return true;
}

}  // namespace vzcamd
