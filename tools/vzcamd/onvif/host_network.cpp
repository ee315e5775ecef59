#include "vzcamd/onvif/host_network.h"

#include <arpa/inet.h>

#include <asio/ip/address.hpp>
#include <sstream>

#include "vzcamd/bounded_file.h"

namespace vzcamd::onvif {

namespace {

// Both files are a few lines; past this they are not what they should be.
constexpr size_t HOST_FILE_LIMIT = 64 * 1024;

std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

template <typename Each>
void eachLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        each(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

std::string fileText(const char* path) {
    std::string text, error;
    if (!readBoundedFile(path, HOST_FILE_LIMIT, text, error)) return {};
    return text;
}

}  // namespace

HostDns parseResolvConf(std::string_view text) {
    HostDns dns;
    eachLine(text, [&](std::string_view line) {
        const std::vector<std::string> words = wordsOf(line);
        if (words.size() < 2) return;
        if (words[0] == "nameserver") {
            asio::error_code ec;
            // A scoped IPv6 address (fe80::1%eth0) is not one a client can use.
            const asio::ip::address address = asio::ip::make_address(words[1], ec);
            if (ec || (address.is_v6() && address.to_v6().scope_id() != 0)) return;
            (address.is_v4() ? dns.ipv4Servers : dns.ipv6Servers).push_back(address.to_string());
        } else if (words[0] == "search" || words[0] == "domain") {
            // The last of them wins, as the resolver reads them.
            dns.searchDomains.assign(words.begin() + 1, words.end());
        }
    });
    return dns;
}

std::vector<std::string> parseDefaultGateways(std::string_view text) {
    std::vector<std::string> gateways;
    eachLine(text, [&](std::string_view line) {
        const std::vector<std::string> words = wordsOf(line);
        // Iface Destination Gateway Flags ...; RTF_UP and RTF_GATEWAY.
        if (words.size() < 4 || words[1] != "00000000") return;
        unsigned long flags = 0, gateway = 0;
        try {
            flags = std::stoul(words[3], nullptr, 16);
            gateway = std::stoul(words[2], nullptr, 16);
        } catch (const std::exception&) {
            return;
        }
        if ((flags & 0x3) != 0x3) return;
        // The kernel writes the address as the host holds it in memory.
        in_addr address{};
        address.s_addr = static_cast<in_addr_t>(gateway);
        char dotted[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, dotted, sizeof dotted) == nullptr) return;
        const std::string found = dotted;
        for (const std::string& known : gateways) {
            if (known == found) return;
        }
        gateways.push_back(found);
    });
    return gateways;
}

HostDns hostDns() {
    return parseResolvConf(fileText("/etc/resolv.conf"));
}

std::vector<std::string> hostDefaultGateways() {
    return parseDefaultGateways(fileText("/proc/net/route"));
}

}  // namespace vzcamd::onvif
