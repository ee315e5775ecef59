// A SOAP 1.2 request as the ONVIF services read it (the operation element,
// the WS-Security UsernameToken) and the envelopes they answer with: a body
// or a fault with ONVIF's subcodes. Answers declare every prefix they use
// (env, tds, trt, tptz, timg, tev, wsnt, wstop, wsa, tt, ter) on the
// envelope.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/onvif/ws_username_token.h"
#include "vzcamd/onvif/xml_document.h"

namespace vzcamd::onvif {

struct SoapFault {
    bool sender = true;                 // env:Sender, else env:Receiver
    std::vector<std::string> subcodes;  // "ter:InvalidArgVal", "ter:NoProfile", outermost first
    std::string reason;
    // Set for SOAP's own faults, which replace Sender and Receiver:
    // "env:VersionMismatch", "env:MustUnderstand".
    std::string code;
    // Header blocks of the fault envelope (env:Upgrade, env:NotUnderstood).
    std::string headerXml;
    // Answered as a SOAP 1.1 envelope: a SOAP 1.1 request learns of the
    // mismatch in the version it reads.
    bool soap11 = false;
};

SoapFault senderFault(std::vector<std::string> subcodes, std::string reason);
SoapFault receiverFault(std::vector<std::string> subcodes, std::string reason);

struct SoapRequest {
    std::unique_ptr<XmlDocument> document;
    XmlElement operation;  // the Body's first element
    std::optional<UsernameToken> token;
};

// Reads a request; on failure fault says why (ter:WellFormed,
// env:VersionMismatch, env:MustUnderstand for a header block marked
// mustUnderstand that the services do not process, ...). Size and depth are
// capped by limits.
bool parseSoapRequest(std::string_view text, SoapRequest& request, SoapFault& fault,
                      const XmlLimits& limits = {});

// The whole answer around a body written with the envelope's prefixes.
std::string soapEnvelope(std::string_view body, std::string_view header = {});
std::string soapFaultEnvelope(const SoapFault& fault);
// The HTTP status of a fault: 400 for the sender's, 500 for the receiver's.
unsigned faultHttpStatus(const SoapFault& fault);

}  // namespace vzcamd::onvif
