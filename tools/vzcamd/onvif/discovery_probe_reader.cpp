// Reading a discovery datagram with the server's safe XML reader: no DTD,
// no entities, no network, a bounded size and depth, and elements found by
// namespace URI, never by prefix.
#include "vzcamd/onvif/discovery_namespaces.h"
#include "vzcamd/onvif/discovery_probe.h"
#include "vzcamd/onvif/xml_document.h"

namespace vzcamd::onvif {

namespace {

// Envelope, Header or Body, the message, its parts: a Probe needs four
// levels; extensions get a few more.
constexpr XmlLimits DATAGRAM_LIMITS{.maxBytes = MAX_DISCOVERY_DATAGRAM, .maxDepth = 24};

// Splits at runs of XML white space, so leading, trailing and doubled spaces give no empty words.
// Empty or blank text gives an empty list.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> list;
    const char* space = " \t\r\n";
    size_t at = text.find_first_not_of(space);
    while (at != std::string_view::npos) {
        const size_t end = text.find_first_of(space, at);
        // For the last word end is npos, and substr cuts the oversized length at the end of the
        // text.
        list.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(space, end);
    }
    return list;
}

// "dn:NetworkVideoTransmitter" with dn looked up where the list stands.
bool readTypes(const XmlElement& types, std::vector<QualifiedName>& out) {
    for (const std::string& word : words(types.text())) {
        const size_t colon = word.find(':');
        // A word without a colon has the empty prefix, which stands for the default namespace.
        const std::string prefix = colon == std::string::npos ? "" : word.substr(0, colon);
        const std::string local = colon == std::string::npos ? word : word.substr(colon + 1);
        const std::optional<std::string> ns = types.namespaceForPrefix(prefix);
        // One unusable word spoils the whole list: "dn:" has no local name, and an undeclared
        // prefix could mean any namespace. Without a default namespace an unprefixed word is kept,
        // with an empty URI.
        if (local.empty() || (!prefix.empty() && !ns)) return false;
        out.push_back({ns.value_or(""), local});
    }
    return true;
}

// A missing or blank MatchBy selects the default rule. Of several words only the first counts.
ScopeRule scopeRuleOf(const XmlElement& scopes) {
    const std::optional<std::string> matchBy = scopes.attribute("MatchBy");
    const std::vector<std::string> rule = words(matchBy.value_or(""));
    if (rule.empty() || rule.front() == SCOPE_RULE_RFC3986) return ScopeRule::rfc3986;
    if (rule.front() == SCOPE_RULE_STRCMP0) return ScopeRule::strcmp0;
    return ScopeRule::unknown;
}

// The reading starts out as malformed and becomes a probe only at the end, so every early return
// reports malformed. The probe may be partly filled by then, so kind has to be looked at first.
ProbeReading readProbeBody(const XmlElement& header, const XmlElement& probe) {
    ProbeReading reading;
    reading.probe.messageId = header.child(ADDRESSING_NS, "MessageID").text();
    const size_t idLength = reading.probe.messageId.size();
    if (idLength == 0 || idLength > MAX_MESSAGE_ID) return reading;
    if (const XmlElement types = probe.child(DISCOVERY_NS, "Types");
        types && !readTypes(types, reading.probe.types)) {
        return reading;
    }
    // Without a Scopes element the list stays empty and the default rule stands, which asks for no
    // scope in particular.
    if (const XmlElement scopes = probe.child(DISCOVERY_NS, "Scopes")) {
        reading.probe.scopes = words(scopes.text());
        reading.probe.scopeRule = scopeRuleOf(scopes);
    }
    reading.kind = DatagramKind::probe;
    return reading;
}

}  // namespace

// Sorts a datagram into probe, other or malformed. The parser's error text is dropped, as the
// result has no place for it.
ProbeReading readProbe(std::string_view datagram) {
    ProbeReading reading;
    std::string error;
    const auto document = XmlDocument::parse(datagram, error, DATAGRAM_LIMITS);
    if (!document) return reading;
    const XmlElement envelope = document->root();
    // Both SOAP versions are accepted. The one found is remembered because Body and Header must be
    // in the same namespace as their Envelope.
    const char* soap = envelope.is(SOAP12_NS, "Envelope")   ? SOAP12_NS
                       : envelope.is(SOAP11_NS, "Envelope") ? SOAP11_NS
                                                            : nullptr;
    if (!soap) return reading;
    const XmlElement message = envelope.child(soap, "Body").firstChild();
    if (!message) return reading;
    // Only the first element in Body is considered; an empty Body was malformed above.
    if (!message.is(DISCOVERY_NS, "Probe")) {
        reading.kind = DatagramKind::other;
        return reading;
    }
    return readProbeBody(envelope.child(soap, "Header"), message);
}

}  // namespace vzcamd::onvif
