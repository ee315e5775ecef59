/*
 * Turns the text of a request into its operation element and optional username token, and wraps
 * answers and faults in envelopes. parseSoapRequest checks from the outside in (XML, envelope,
 * header blocks, body) and stops at the first failure, which it leaves in a SoapFault.
 * soapFaultEnvelope and faultHttpStatus then turn that same fault into the answer's text and its
 * HTTP status, so its fields have to agree. No credentials are verified here; the token is only
 * read out.
 */
#include "vzcamd/onvif/soap_message.h"

#include "vzcamd/onvif/onvif_namespaces.h"

namespace vzcamd::onvif {

namespace {

// An absent UsernameToken gives nullopt, which callers can tell from a token with empty fields.
// The values are passed on as they were sent, without any check of the password, nonce or time.
std::optional<UsernameToken> tokenOf(XmlElement header) {
    const XmlElement security = header.child(WSSE_NS, "Security");
    const XmlElement token = security.child(WSSE_NS, "UsernameToken");
    if (!token) return std::nullopt;
    UsernameToken t;
    t.username = token.child(WSSE_NS, "Username").text();
    const XmlElement password = token.child(WSSE_NS, "Password");
    t.password = password.text();
    t.passwordType = password.attribute("Type").value_or("");
    t.nonce = token.child(WSSE_NS, "Nonce").text();
    // Created is in the utility namespace; some clients put it in the
    // security namespace.
    XmlElement created = token.child(WSU_NS, "Created");
    if (!created) created = token.child(WSSE_NS, "Created");
    t.created = created.text();
    return t;
}

constexpr const char* WSA_2004_NS = "http://schemas.xmlsoap.org/ws/2004/08/addressing";

// The header blocks the services process: the token, and WS-Addressing's,
// whose values they need not act on (the answer goes back on the
// connection the request came in).
bool understood(const XmlElement& block) {
    const std::string_view ns = block.namespaceUri();
    // From the security namespace only Security itself is processed; another block from it that is
    // marked mustUnderstand is refused.
    if (ns == WSSE_NS) return block.localName() == "Security";
    return ns == WSA_NS || ns == WSA_2004_NS;
}

bool mustBeUnderstood(const XmlElement& block) {
    // The attribute counts only in the SOAP 1.2 namespace; a mustUnderstand without a prefix is in
    // no namespace and does not bind.
    const std::optional<std::string> must = block.attributeIn(SOAP12_NS, "mustUnderstand");
    if (!must || (*must != "true" && *must != "1")) return false;
    // A block for another role is not this node's to understand.
    const std::optional<std::string> role = block.attributeIn(SOAP12_NS, "role");
    // A block without a role is meant for the ultimate receiver, which this service is, so it is
    // treated like the two roles named here.
    return !role || *role == "http://www.w3.org/2003/05/soap-envelope/role/next" ||
           *role == "http://www.w3.org/2003/05/soap-envelope/role/ultimateReceiver";
}

// Declares the env prefix itself because the block also goes into the SOAP 1.1 fault envelope,
// where only s11 is declared.
std::string upgradeHeader() {
    return std::string(R"(<env:Upgrade xmlns:env=")") + SOAP12_NS +
           R"("><env:SupportedEnvelope qname="v12:Envelope" xmlns:v12=")" + SOAP12_NS +
           R"("/></env:Upgrade>)";
}

std::string faultCodeXml(const SoapFault& fault) {
    std::string code = "<env:Code><env:Value>";
    // An explicit code replaces the choice between Sender and Receiver, so the sender flag does
    // not matter once code is set.
    code += !fault.code.empty() ? fault.code : fault.sender ? "env:Sender" : "env:Receiver";
    code += "</env:Value>";
    // Subcodes nest, each inside the one before, so this loop leaves its elements open and the
    // next closes as many. With ter:Action and ter:TooManyPresetTours the second ends up within
    // the first.
    for (const std::string& subcode : fault.subcodes) {
        code += "<env:Subcode><env:Value>" + xmlEscape(subcode) + "</env:Value>";
    }
    for (size_t i = 0; i < fault.subcodes.size(); ++i) code += "</env:Subcode>";
    return code + "</env:Code>";
}

}  // namespace

SoapFault senderFault(std::vector<std::string> subcodes, std::string reason) {
    SoapFault fault;
    fault.subcodes = std::move(subcodes);
    fault.reason = std::move(reason);
    return fault;
}

// Clears sender, which a new SoapFault has set; senderFault can rely on that default.
SoapFault receiverFault(std::vector<std::string> subcodes, std::string reason) {
    SoapFault fault;
    fault.sender = false;
    fault.subcodes = std::move(subcodes);
    fault.reason = std::move(reason);
    return fault;
}

bool parseSoapRequest(std::string_view text, SoapRequest& request, SoapFault& fault,
                      const XmlLimits& limits) {
    std::string error;
    // The document is stored in the request because operation is an element of it and has to be
    // used while the document lives.
    request.document = XmlDocument::parse(text, error, limits);
    if (!request.document) {
        fault = senderFault({"ter:WellFormed"}, "the request is not accepted: " + error);
        return false;
    }
    const XmlElement envelope = request.document->root();
    // The local name is tested before the namespace, so that an envelope of another SOAP version
    // reaches the version check below and gets VersionMismatch, not an invalid argument.
    if (envelope.localName() != "Envelope") {
        fault = senderFault({"ter:InvalidArgVal"}, "a SOAP 1.2 envelope is expected");
        return false;
    }
    if (envelope.namespaceUri() != SOAP12_NS) {
        fault = receiverFault({}, "only SOAP 1.2 envelopes are processed");
        fault.code = "env:VersionMismatch";
        fault.headerXml = upgradeHeader();
        fault.soap11 = envelope.namespaceUri() == SOAP11_NS;
        return false;
    }
    const XmlElement header = envelope.child(SOAP12_NS, "Header");
    // Header blocks are judged before the body is looked at, so an operation is never handed out
    // when a mandatory block is not processed. The first such block ends the reading.
    for (const XmlElement& block : header.children()) {
        if (!mustBeUnderstood(block) || understood(block)) continue;
        fault = receiverFault({}, "header block " + std::string(block.localName()) +
                                      " is marked mustUnderstand and is not processed here");
        fault.code = "env:MustUnderstand";
        // The block's name goes in as a qualified name, so the prefix nu is bound to the block's
        // own namespace right on the element. The env prefix comes from soapEnvelope.
        fault.headerXml = std::string(R"(<env:NotUnderstood qname="nu:)") +
                          xmlEscape(block.localName()) + R"(" xmlns:nu=")" +
                          xmlEscape(block.namespaceUri()) + R"("/>)";
        return false;
    }
    const XmlElement body = envelope.child(SOAP12_NS, "Body");
    // Only the first element of the body is taken; any that follow are ignored.
    request.operation = body.firstChild();
    if (!request.operation) {
        fault = senderFault({"ter:InvalidArgVal"}, "the SOAP body names no operation");
        return false;
    }
    request.token = tokenOf(header);
    return true;
}

// Body and header go in as they are, without escaping, so callers must pass well-formed XML whose
// text values are already escaped.
std::string soapEnvelope(std::string_view body, std::string_view header) {
    std::string text;
    // The extra 700 is room for the declarations and closing tags, to save reallocations; a longer
    // text still grows as needed.
    text.reserve(body.size() + 700);
    text += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    text += R"(<env:Envelope xmlns:env=")";
    text += SOAP12_NS;
    text += R"(" xmlns:tds=")";
    text += DEVICE_WSDL_NS;
    text += R"(" xmlns:trt=")";
    text += MEDIA_WSDL_NS;
    text += R"(" xmlns:tr2=")";
    text += MEDIA2_WSDL_NS;
    text += R"(" xmlns:tptz=")";
    text += PTZ_WSDL_NS;
    text += R"(" xmlns:timg=")";
    text += IMAGING_WSDL_NS;
    text += R"(" xmlns:tev=")";
    text += EVENTS_WSDL_NS;
    text += R"(" xmlns:wsnt=")";
    text += WSNT_NS;
    text += R"(" xmlns:wstop=")";
    text += WSTOP_NS;
    text += R"(" xmlns:wsa=")";
    text += WSA_NS;
    text += R"(" xmlns:tt=")";
    text += SCHEMA_NS;
    text += R"(" xmlns:ter=")";
    text += ERROR_NS;
    text += R"(">)";
    if (!header.empty()) {
        text += "<env:Header>";
        text += header;
        text += "</env:Header>";
    }
    text += "<env:Body>";
    text += body;
    text += "</env:Body></env:Envelope>";
    return text;
}

std::string soapFaultEnvelope(const SoapFault& fault) {
    // This envelope always reports VersionMismatch and leaves out code and subcodes, so soap11
    // belongs only on a fault for that mismatch.
    if (fault.soap11) {
        std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><s11:Envelope xmlns:s11=")";
        text += SOAP11_NS;
        text += R"("><s11:Header>)" + fault.headerXml +
                "</s11:Header><s11:Body><s11:Fault><faultcode>s11:VersionMismatch</faultcode>"
                "<faultstring>" +
                xmlEscape(fault.reason) + "</faultstring></s11:Fault></s11:Body></s11:Envelope>";
        return text;
    }
    return soapEnvelope("<env:Fault>" + faultCodeXml(fault) +
                            R"(<env:Reason><env:Text xml:lang="en">)" + xmlEscape(fault.reason) +
                            "</env:Text></env:Reason></env:Fault>",
                        fault.headerXml);
}

// A fault with its own code gives 500 even if its sender flag is still set; 400 needs both the
// flag and an empty code.
unsigned faultHttpStatus(const SoapFault& fault) {
    // SOAP 1.2's HTTP binding: only Sender is the client's 400.
    return fault.sender && fault.code.empty() ? 400 : 500;
}

}  // namespace vzcamd::onvif
