/*
 * Finds ONVIF devices by sending a WS-Discovery probe to a multicast group and reading the answers
 * that arrive before a deadline. discoverDevices makes a fresh message id, and readProbeMatches
 * accepts only datagrams that refer to it. The XML is searched as text and not parsed into a tree:
 * elementsNamed cuts out the contents of elements, and firstText decodes and trims the first of
 * them. humanDiscovery turns the finished JSON into lines for a terminal.
 */
#include "vzcam/ws_discovery.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>

#include "vzcam/network_exchange.h"
#include "vzcam/text_escaping.h"

namespace vzcam_cli {
namespace {

using nlohmann::json;

// The IPv4 group and the port that WS-Discovery reserves for its probes.
constexpr const char* discoveryGroup = "239.255.255.250";
constexpr uint16_t discoveryPort = 3702;
constexpr const char* probeMatchesAction =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
constexpr std::string_view onvifScope = "onvif://www.onvif.org/";

std::string newMessageId() {
    std::random_device random;
    std::uniform_int_distribution<int> nibble(0, 15);
    std::string id = "urn:uuid:";
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        // Dashes before these digits give the usual UUID groups of 8, 4, 4, 4 and 12.
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        int value = nibble(random);
        if (i == 12) value = 4;                // a random UUID
        // Sets the top two bits to 10 and keeps two random ones, so this digit is 8, 9, a or b; a
        // 6 becomes a.
        if (i == 16) value = 8 | (value & 3);  // of the RFC 4122 variant
        id += digits[value];
    }
    return id;
}

std::string unescaped(std::string_view text) {
    std::string out;
    // One pass from left to right, so nothing is decoded twice: &amp;lt; becomes &lt; and stays
    // so.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        if (end == std::string_view::npos) {
            // An ampersand with no semicolon after it starts no entity; the rest is taken as
            // written.
            out += text.substr(i);
            break;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "lt") {
            out += '<';
        } else if (entity == "gt") {
            out += '>';
        } else if (entity == "amp") {
            out += '&';
        } else if (entity == "quot") {
            out += '"';
        } else if (entity == "apos") {
            out += '\'';
        } else if (!entity.empty() && entity[0] == '#') {
            const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
            // strtoul needs a terminated string, hence the copy. &#x41; is read as 41 in base 16
            // and gives "A".
            const unsigned long code = std::strtoul(std::string(entity.substr(hex ? 2 : 1)).c_str(),
                                                    nullptr, hex ? 16 : 10);
            if (code < 0x80) out += static_cast<char>(code);
        } else {
            // An entity not known here is kept whole, with its ampersand and semicolon.
            out += text.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

// The contents of each element called localName, whatever its prefix,
// within xml.
std::vector<std::string_view> elementsNamed(std::string_view xml, std::string_view localName) {
    // The views point into the caller's xml, which must outlive them.
    std::vector<std::string_view> found;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        const size_t nameEnd = xml.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string_view::npos) break;
        const std::string_view name = xml.substr(at + 1, nameEnd - at - 1);
        // Whole local names are compared, so d:ProbeMatch is found under any prefix and
        // ProbeMatches is not taken for it.
        const size_t colon = name.find(':');
        const std::string_view local =
            colon == std::string_view::npos ? name : name.substr(colon + 1);
        const size_t tagEnd = xml.find('>', nameEnd);
        if (tagEnd == std::string_view::npos) break;
        if (local != localName || name.empty() || name[0] == '/') {
            // Goes on just behind the name and not behind the element, so that what is nested in
            // an element of another name is still searched. A closing tag also ends up here: the
            // search for the end of its name stops at the slash, which leaves the name empty.
            at = nameEnd;
            continue;
        }
        if (xml[tagEnd - 1] == '/') {
            // An element closed in its own tag counts, with empty contents.
            found.push_back({});
            at = tagEnd;
            continue;
        }
        const std::string close = "</" + std::string(name) + ">";
        const size_t closeAt = xml.find(close, tagEnd);
        // Without its closing tag the element has no known end; the search stops and keeps what it
        // found before.
        if (closeAt == std::string_view::npos) break;
        found.push_back(xml.substr(tagEnd + 1, closeAt - tagEnd - 1));
        // Continues after the closing tag, so elements of this name inside a found one are not
        // listed apart.
        at = closeAt + close.size();
    }
    return found;
}

std::string firstText(std::string_view xml, std::string_view localName) {
    const auto found = elementsNamed(xml, localName);
    if (found.empty()) return "";
    // Decoded only after the element was cut out, so an escaped < in a text is never taken for a
    // tag. A missing element and an empty one both give "".
    std::string text = unescaped(found.front());
    const size_t begin = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Splits at any run of blanks or line breaks; an empty text gives an empty array, not null.
json words(const std::string& text) {
    json list = json::array();
    std::istringstream in(text);
    std::string word;
    while (in >> word) list.push_back(word);
    return list;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto hexAt = [&](size_t j) {
            return j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]));
        };
        // Both digits must be there, so stoi below has a number to read. Front%20Door becomes
        // "Front Door", and a lone % or a cut-off %2 stays as it is.
        if (text[i] == '%' && hexAt(i + 1) && hexAt(i + 2)) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of an ONVIF scope of this kind ("name", "hardware"), decoded.
std::string scopeValue(const json& scopes, const std::string& kind) {
    // The closing slash makes the kind match as a whole; the first scope that fits wins.
    const std::string prefix = std::string(onvifScope) + kind + "/";
    for (const json& scope : scopes) {
        const std::string text = scope.get<std::string>();
        if (text.compare(0, prefix.size(), prefix) == 0) {
            return percentDecoded(std::string_view(text).substr(prefix.size()));
        }
    }
    return "";
}

}  // namespace

std::string humanDiscovery(const json& result) {
    std::ostringstream out;
    out << "ONVIF devices that answered a WS-Discovery probe ("
        << result.at("seconds").get<double>() << " s):\n";
    // A result with an error has no "devices", so it must be dealt with before they are read.
    if (result.contains("error")) {
        out << "\t" << printableText(result.at("error").get<std::string>()) << "\n";
        return out.str();
    }
    if (result.at("devices").empty()) out << "\t(none answered)\n";
    for (const json& device : result.at("devices")) {
        const std::string name = device.at("name");
        const std::string hardware = device.at("hardware");
        out << "\t" << printableText(name.empty() ? std::string("(no name)") : name);
        if (!hardware.empty()) out << " (" << printableText(hardware) << ")";
        out << " from " << device.at("from").get<std::string>() << "\n";
        out << "\t\tendpoint " << printableText(device.at("endpoint").get<std::string>()) << "\n";
        for (const json& address : device.at("xaddrs")) {
            out << "\t\txaddr " << printableText(address.get<std::string>()) << "\n";
        }
        for (const json& scope : device.at("scopes")) {
            out << "\t\tscope " << printableText(scope.get<std::string>()) << "\n";
        }
    }
    return out.str();
}

std::string discoveryProbe(const std::string& messageId) {
    // The id is put in without escaping, so it must hold no XML special characters; newMessageId
    // makes none. The dn prefix is used only in the text of Types, where the receiver resolves it,
    // so its declaration has to stay.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
           "<s:Header>"
           "<a:Action s:mustUnderstand=\"1\">"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
           "<a:MessageID>" +
           messageId +
           "</a:MessageID>"
           "<a:ReplyTo><a:Address>"
           "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
           "</a:Address></a:ReplyTo>"
           "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "</s:Header>"
           "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>"
           "</s:Envelope>";
}

std::vector<json> readProbeMatches(const std::string& datagram, const std::string& messageId,
                                   const std::string& from) {
    std::vector<json> matches;
    const auto headers = elementsNamed(datagram, "Header");
    // A datagram without a readable header, XML or not, gives no matches and no error.
    if (headers.empty()) return matches;
    if (firstText(headers.front(), "Action") != probeMatchesAction) return matches;
    // Drops answers to the probes of other programs or to an earlier one of ours, which can reach
    // the same listener.
    if (firstText(headers.front(), "RelatesTo") != messageId) return matches;
    for (const std::string_view match : elementsNamed(datagram, "ProbeMatch")) {
        // Split before the percent signs are decoded, so that a name with a blank, sent as
        // Front%20Door, stays in one scope.
        const json scopes = words(firstText(match, "Scopes"));
        matches.push_back({{"endpoint", firstText(match, "Address")},
                           {"from", from},
                           {"types", words(firstText(match, "Types"))},
                           {"name", scopeValue(scopes, "name")},
                           {"hardware", scopeValue(scopes, "hardware")},
                           {"scopes", scopes},
                           {"xaddrs", words(firstText(match, "XAddrs"))}});
    }
    return matches;
}

json discoverDevices(double seconds) {
    const std::string messageId = newMessageId();
    std::string error;
    // Cut to whole milliseconds: 2.5 seconds become 2500.
    const auto deadline =
        ExchangeClock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    const std::vector<Datagram> replies = multicastExchange(
        discoveryGroup, discoveryPort, discoveryProbe(messageId), deadline, error);
    json result{{"command", "list"}, {"discover", true}, {"seconds", seconds}};
    if (!error.empty()) {
        result["error"] = error;
        return result;
    }
    json devices = json::array();
    for (const Datagram& reply : replies) {
        for (json& match : readProbeMatches(reply.bytes, messageId, reply.from)) {
            // A device on several of this host's networks answers on each.
            bool known = false;
            // The endpoint identifies a device. The first match for it in the replies is kept with
            // its sender and addresses, and later ones are dropped, not merged.
            for (const json& device : devices)
                known = known || device["endpoint"] == match["endpoint"];
            if (!known) devices.push_back(std::move(match));
        }
    }
    result["devices"] = devices;
    return result;
}

}  // namespace vzcam_cli
