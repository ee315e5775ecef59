/*
 * Turns a discovery datagram into the few strings that tests compare, and builds the Probe that
 * they send. Reading parses the text into a libxml2 tree and searches it once for each field, by
 * namespace and local name, so the sender's prefixes do not matter. Each search takes the first
 * match in document order, wherever it stands.
 */
#include "tests/server/onvif/discovery_reply.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace onvif_test {

namespace {

const char* ADDRESSING = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char* DISCOVERY = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

// The text of the first element with this namespace and name, anywhere.
std::string find(const xmlNode* node, const char* ns, const char* name) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (node->ns && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
            std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0) {
            xmlChar* content = xmlNodeGetContent(node);
            std::string text = content ? reinterpret_cast<const char*>(content) : "";
            xmlFree(content);
            return text;
        }
        // An empty result means "go on": a match without text looks the same as no match, and the
        // search moves to the next sibling.
        if (std::string inner = find(node->children, ns, name); !inner.empty()) return inner;
    }
    return {};
}

}  // namespace

DiscoveryReply readDiscoveryReply(const std::string& datagram) {
    DiscoveryReply reply;
    xmlDoc* document = xmlReadMemory(datagram.data(), static_cast<int>(datagram.size()), nullptr,
                                     nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    // Text that does not parse leaves every field empty.
    if (!document) return reply;
    const xmlNode* root = xmlDocGetRootElement(document);
    const std::string action = find(root, ADDRESSING, "Action");
    // Keeps what follows the last slash, so .../discovery/Hello becomes Hello. Without a slash,
    // rfind gives npos, npos + 1 wraps to 0, and the whole text is kept.
    reply.action = action.substr(action.rfind('/') + 1);
    reply.relatesTo = find(root, ADDRESSING, "RelatesTo");
    reply.endpointAddress = find(root, ADDRESSING, "Address");
    reply.types = find(root, DISCOVERY, "Types");
    reply.scopes = find(root, DISCOVERY, "Scopes");
    reply.xaddrs = find(root, DISCOVERY, "XAddrs");
    xmlFreeDoc(document);
    return reply;
}

std::string probeMessage(const std::string& messageId, const std::string& types) {
    // The arguments are inserted unescaped, so they must already be valid XML text.
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope")"
           R"( xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
           R"( xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><s:Header>)"
           R"(<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>)"
           "<a:MessageID>" +
           messageId +
           "</a:MessageID>"
           R"(<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header><s:Body>)"
           R"(<Probe xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"><Types>)" +
           types + "</Types></Probe></s:Body></s:Envelope>";
}

}  // namespace onvif_test
