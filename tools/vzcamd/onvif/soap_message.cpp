#include "vzcamd/onvif/soap_message.h"

#include "vzcamd/onvif/onvif_namespaces.h"

namespace vzcamd::onvif {

namespace {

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

std::string faultCodeXml(const SoapFault& fault) {
    std::string code = "<env:Code><env:Value>";
    code += fault.sender ? "env:Sender" : "env:Receiver";
    code += "</env:Value>";
    for (const std::string& subcode : fault.subcodes) {
        code += "<env:Subcode><env:Value>" + xmlEscape(subcode) + "</env:Value>";
    }
    for (size_t i = 0; i < fault.subcodes.size(); ++i) code += "</env:Subcode>";
    return code + "</env:Code>";
}

}  // namespace

SoapFault senderFault(std::vector<std::string> subcodes, std::string reason) {
    return SoapFault{true, std::move(subcodes), std::move(reason)};
}

SoapFault receiverFault(std::vector<std::string> subcodes, std::string reason) {
    return SoapFault{false, std::move(subcodes), std::move(reason)};
}

bool parseSoapRequest(std::string_view text, SoapRequest& request, SoapFault& fault,
                      const XmlLimits& limits) {
    std::string error;
    request.document = XmlDocument::parse(text, error, limits);
    if (!request.document) {
        fault = senderFault({"ter:WellFormed"}, "the request is not accepted: " + error);
        return false;
    }
    const XmlElement envelope = request.document->root();
    if (envelope.localName() != "Envelope" || envelope.namespaceUri() != SOAP12_NS) {
        fault = senderFault({"ter:InvalidArgVal"}, "a SOAP 1.2 envelope is expected");
        return false;
    }
    const XmlElement body = envelope.child(SOAP12_NS, "Body");
    request.operation = body.firstChild();
    if (!request.operation) {
        fault = senderFault({"ter:InvalidArgVal"}, "the SOAP body names no operation");
        return false;
    }
    request.token = tokenOf(envelope.child(SOAP12_NS, "Header"));
    return true;
}

std::string soapEnvelope(std::string_view body) {
    std::string text;
    text.reserve(body.size() + 700);
    text += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    text += R"(<env:Envelope xmlns:env=")";
    text += SOAP12_NS;
    text += R"(" xmlns:tds=")";
    text += DEVICE_WSDL_NS;
    text += R"(" xmlns:trt=")";
    text += MEDIA_WSDL_NS;
    text += R"(" xmlns:tptz=")";
    text += PTZ_WSDL_NS;
    text += R"(" xmlns:timg=")";
    text += IMAGING_WSDL_NS;
    text += R"(" xmlns:tt=")";
    text += SCHEMA_NS;
    text += R"(" xmlns:ter=")";
    text += ERROR_NS;
    text += R"("><env:Body>)";
    text += body;
    text += "</env:Body></env:Envelope>";
    return text;
}

std::string soapFaultEnvelope(const SoapFault& fault) {
    return soapEnvelope("<env:Fault>" + faultCodeXml(fault) +
                        R"(<env:Reason><env:Text xml:lang="en">)" + xmlEscape(fault.reason) +
                        "</env:Text></env:Reason></env:Fault>");
}

unsigned faultHttpStatus(const SoapFault& fault) {
    return fault.sender ? 400 : 500;
}

}  // namespace vzcamd::onvif
