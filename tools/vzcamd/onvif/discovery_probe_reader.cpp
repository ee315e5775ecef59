// Reading a discovery datagram with libxml2: no DTD, no entities, no network,
// a bounded depth, and elements found by namespace URI, never by prefix.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

#include "discovery_namespaces.h"
#include "discovery_probe.h"

namespace vzcamd::onvif {

namespace {

// Envelope, Header or Body, the message, its parts: a Probe needs four
// levels; extensions get a few more.
constexpr int MAX_DEPTH = 24;

struct FreeDocument {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct FreeContext {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
using Document = std::unique_ptr<xmlDoc, FreeDocument>;

// A DOCTYPE ends the parse before its internal subset is read.
void refuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

bool withinDepth(const xmlNode* node, int depth) {
    if (depth > MAX_DEPTH) return false;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && !withinDepth(child, depth + 1)) return false;
    }
    return true;
}

Document parseSafely(std::string_view text) {
    if (text.find("<!DOCTYPE") != std::string_view::npos) return {};
    std::unique_ptr<xmlParserCtxt, FreeContext> context(xmlNewParserCtxt());
    if (!context) return {};
    context->sax->internalSubset = refuseDoctype;
    Document document(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                                        nullptr, "UTF-8",
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document || !context->wellFormed || document->intSubset || document->extSubset) return {};
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || !withinDepth(root, 1)) return {};
    return document;
}

bool isElement(const xmlNode* node, const char* ns, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* firstElement(const xmlNode* parent) {
    for (const xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) return child;
    }
    return nullptr;
}

const xmlNode* childElement(const xmlNode* parent, const char* ns, const char* name) {
    for (const xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (isElement(child, ns, name)) return child;
    }
    return nullptr;
}

std::string_view trimmed(std::string_view text) {
    const char* space = " \t\r\n";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

std::string textOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    std::string text(trimmed(reinterpret_cast<const char*>(content)));
    xmlFree(content);
    return text;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> list;
    const char* space = " \t\r\n";
    size_t at = text.find_first_not_of(space);
    while (at != std::string_view::npos) {
        const size_t end = text.find_first_of(space, at);
        list.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(space, end);
    }
    return list;
}

// "dn:NetworkVideoTransmitter" with dn looked up where the list stands.
bool readTypes(xmlDoc* document, const xmlNode* types, std::vector<QualifiedName>& out) {
    for (const std::string& word : words(textOf(types))) {
        const size_t colon = word.find(':');
        const std::string prefix = colon == std::string::npos ? "" : word.substr(0, colon);
        const std::string local = colon == std::string::npos ? word : word.substr(colon + 1);
        const xmlNs* ns = xmlSearchNs(document, const_cast<xmlNode*>(types),
                                      prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        if (local.empty() || (!prefix.empty() && !ns)) return false;
        out.push_back({ns ? reinterpret_cast<const char*>(ns->href) : "", local});
    }
    return true;
}

ScopeRule scopeRuleOf(const xmlNode* scopes) {
    xmlChar* matchBy = xmlGetNoNsProp(scopes, BAD_CAST "MatchBy");
    if (!matchBy) return ScopeRule::rfc3986;
    const std::string rule(trimmed(reinterpret_cast<const char*>(matchBy)));
    xmlFree(matchBy);
    if (rule.empty() || rule == SCOPE_RULE_RFC3986) return ScopeRule::rfc3986;
    if (rule == SCOPE_RULE_STRCMP0) return ScopeRule::strcmp0;
    return ScopeRule::unknown;
}

ProbeReading readProbeBody(xmlDoc* document, const xmlNode* header, const xmlNode* probe) {
    ProbeReading reading;
    reading.probe.messageId = textOf(childElement(header, ADDRESSING_NS, "MessageID"));
    const size_t idLength = reading.probe.messageId.size();
    if (idLength == 0 || idLength > MAX_MESSAGE_ID) return reading;
    if (const xmlNode* types = childElement(probe, DISCOVERY_NS, "Types");
        types && !readTypes(document, types, reading.probe.types)) {
        return reading;
    }
    if (const xmlNode* scopes = childElement(probe, DISCOVERY_NS, "Scopes")) {
        reading.probe.scopes = words(textOf(scopes));
        reading.probe.scopeRule = scopeRuleOf(scopes);
    }
    reading.kind = DatagramKind::probe;
    return reading;
}

}  // namespace

ProbeReading readProbe(std::string_view datagram) {
    ProbeReading reading;
    Document document = parseSafely(datagram);
    const xmlNode* envelope = document ? xmlDocGetRootElement(document.get()) : nullptr;
    const char* soap = isElement(envelope, SOAP12_NS, "Envelope")   ? SOAP12_NS
                       : isElement(envelope, SOAP11_NS, "Envelope") ? SOAP11_NS
                                                                    : nullptr;
    if (!soap) return reading;
    const xmlNode* body = childElement(envelope, soap, "Body");
    const xmlNode* message = firstElement(body);
    if (!message) return reading;
    if (!isElement(message, DISCOVERY_NS, "Probe")) {
        reading.kind = DatagramKind::other;
        return reading;
    }
    return readProbeBody(document.get(), childElement(envelope, soap, "Header"), message);
}

}  // namespace vzcamd::onvif
