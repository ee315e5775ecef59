/*
 * Builds the discovery messages by joining strings, with no XML tree behind them. Each public
 * function makes a header and a body and hands both to envelope, which declares the prefixes they
 * use. Plain text goes through element, where it is escaped, while finished XML is joined as it
 * is. Nothing is kept between calls, so the caller supplies the message id and the sequence
 * numbers each time.
 */
#include "vzcamd/onvif/discovery_messages.h"

#include "vzcamd/onvif/discovery_namespaces.h"
#include "vzcamd/onvif/xml_document.h"

namespace vzcamd::onvif {

namespace {

// Types and Scopes are lists separated by white space, so a word must hold none itself: {"dn:A",
// "tds:B"} becomes "dn:A tds:B". An empty list gives empty text, and its element is still written.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// The text is escaped and the name is not, so pass literal names only. Markup given as text would
// arrive as visible characters.
std::string element(std::string_view name, std::string_view text) {
    std::string out = "<";
    out.append(name).append(">").append(xmlEscape(text)).append("</").append(name).append(">");
    return out;
}

// The envelope with every prefix the bodies use declared once.
std::string envelope(std::string_view header, std::string_view body) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    // No element here uses dn or tds. They are declared for the words inside Types, whose prefixes
    // the receiver resolves at that place.
    out += std::string(R"(<s:Envelope xmlns:s=")") + SOAP12_NS + R"(" xmlns:a=")" + ADDRESSING_NS +
           R"(" xmlns:d=")" + DISCOVERY_NS + R"(" xmlns:dn=")" + NETWORK_WSDL_NS +
           R"(" xmlns:tds=")" + DEVICE_WSDL_NS + R"(">)";
    out.append("<s:Header>").append(header).append("</s:Header>");
    out.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
    return out;
}

std::string header(std::string_view action, std::string_view messageId, std::string_view to,
                   std::string_view relatesTo, AppSequence sequence) {
    std::string out = element("a:MessageID", messageId);
    // A Hello and a Bye answer nobody: they pass an empty relatesTo and carry no such element.
    if (!relatesTo.empty()) out += element("a:RelatesTo", relatesTo);
    out += element("a:To", to);
    out += element("a:Action", std::string("http://schemas.xmlsoap.org/ws/2005/04/discovery/") +
                                   std::string(action));
    out += "<d:AppSequence InstanceId=\"" + std::to_string(sequence.instanceId) +
           "\" MessageNumber=\"" + std::to_string(sequence.messageNumber) + "\"/>";
    return out;
}

std::string endpointReference(const Announcement& device) {
    return "<a:EndpointReference>" + element("a:Address", device.endpointAddress) +
           "</a:EndpointReference>";
}

// EndpointReference, Types, Scopes, XAddrs and MetadataVersion, as a
// ProbeMatch and a Hello both carry them.
std::string description(const Announcement& device) {
    return endpointReference(device) + element("d:Types", joined(device.types)) +
           element("d:Scopes", joined(device.scopes)) + element("d:XAddrs", device.xaddrs) +
           element("d:MetadataVersion", std::to_string(device.metadataVersion));
}

}  // namespace

std::string probeMatchesMessage(const Announcement& device, std::string_view messageId,
                                std::string_view relatesTo, AppSequence sequence) {
    return envelope(header("ProbeMatches", messageId, ANONYMOUS_TO, relatesTo, sequence),
                    "<d:ProbeMatches><d:ProbeMatch>" + description(device) +
                        "</d:ProbeMatch></d:ProbeMatches>");
}

std::string helloMessage(const Announcement& device, std::string_view messageId,
                         AppSequence sequence) {
    return envelope(header("Hello", messageId, DISCOVERY_TO, {}, sequence),
                    "<d:Hello>" + description(device) + "</d:Hello>");
}

std::string byeMessage(const Announcement& device, std::string_view messageId,
                       AppSequence sequence) {
    // A Bye identifies the device by its endpoint address alone, so it has to be the address the
    // Hello gave.
    return envelope(header("Bye", messageId, DISCOVERY_TO, {}, sequence),
                    "<d:Bye>" + endpointReference(device) + "</d:Bye>");
}

}  // namespace vzcamd::onvif
