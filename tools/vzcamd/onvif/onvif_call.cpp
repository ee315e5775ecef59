/*
 * Carries one SOAP request from its arrival to a single HTTP response, whether that is sent at
 * once or later. The constructor works out under which host and port the client is told to reach
 * the server. An operation then ends in a result body, a fault, or a camera outcome that is turned
 * into one of the two; the first to be sent wins and later ones are dropped. The free functions
 * build the faults and the number and time texts that the services share.
 */
#include "vzcamd/onvif/onvif_call.h"

#include <charconv>
#include <chrono>
#include <ctime>

#include "vzcamd/endpoint_text.h"
#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

namespace {

// A Host header as a URL may carry it: a name or an address, an optional
// port; anything else is not used.
bool plausibleHost(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host) {
        // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127
        // can be.
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                        c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// Gives "cam:8080" as "cam" and "[::1]:8080" as "[::1]". Brackets are looked at first because the
// colons inside an IPv6 address would otherwise be taken for the start of the port.
std::string hostWithoutPort(const std::string& authority) {
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    const size_t colon = authority.find(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

}  // namespace

OnvifCall::OnvifCall(OnvifContext& context, SoapRequest request, const http::HttpRequest& http,
                     http::Respond respond)
    : context(context),
      request_(std::move(request)),
      peer_(http.peer),
      path_(http.path),
      respond_(std::move(respond)) {
    const asio::ip::address bound = context.http.address();
    const std::string* hostHeader = http.header("Host");
    // A wildcard address is nothing a client could connect to, hence the Host header. Only its
    // host is kept: "cam:9000" sent to a server bound to port 8080 gives the authority "cam:8080".
    if (bound.is_unspecified() && hostHeader != nullptr && plausibleHost(*hostHeader)) {
        host_ = hostWithoutPort(*hostHeader);
        httpAuthority_ = host_ + ":" + std::to_string(context.http.port());
    } else {
        httpAuthority_ = endpointText(context.http);
        host_ = hostWithoutPort(httpAuthority_);
    }
}

void OnvifCall::answer(std::string_view body) {
    if (answered_) return;
    // Set before respond_ runs, so that an answer or fault made from within it is dropped too.
    answered_ = true;
    http::HttpResponse response;
    response.contentType = "application/soap+xml; charset=utf-8";
    response.body = soapEnvelope(body);
    respond_(std::move(response));
}

void OnvifCall::fault(const SoapFault& fault) {
    if (answered_) return;
    answered_ = true;
    http::HttpResponse response;
    response.status = faultHttpStatus(fault);
    response.contentType = "application/soap+xml; charset=utf-8";
    response.body = soapFaultEnvelope(fault);
    respond_(std::move(response));
}

void OnvifCall::answerOutcome(ControlOutcome outcome, const std::string& emptyResponse) {
    switch (outcome) {
        case ControlOutcome::done:
            return answer("<" + emptyResponse + "/>");
        case ControlOutcome::notPermitted:
            return fault(senderFault({"ter:NotAuthorized"}, controlOutcomeText(outcome)));
        case ControlOutcome::badArgument:
            return fault(invalidArgument("ter:InvalidArgVal", controlOutcomeText(outcome)));
        case ControlOutcome::locked:
        case ControlOutcome::noCamera:
        case ControlOutcome::cameraFailed:
        case ControlOutcome::notKept:
            return fault(receiverFault({"ter:Action"}, controlOutcomeText(outcome)));
    }
}

SoapFault noProfileFault(const std::string& token) {
    return senderFault({"ter:InvalidArgVal", "ter:NoProfile"},
                       "no profile \"" + token + "\"; the profiles are " + PROFILE_TOKEN + " and " +
                           SUB_PROFILE_TOKEN);
}

SoapFault invalidArgument(const std::string& subcode, const std::string& reason) {
    // The general subcode stands alone; a more specific one is nested beneath it, and naming the
    // general one twice would nest it in itself.
    if (subcode == "ter:InvalidArgVal") return senderFault({subcode}, reason);
    return senderFault({"ter:InvalidArgVal", subcode}, reason);
}

bool isProfileToken(const std::string& token) {
    return token == PROFILE_TOKEN || token == SUB_PROFILE_TOKEN;
}

std::string numberText(double value) {
    // Negative zero compares equal to 0, so this test catches it as well.
    if (value == 0) return "0";  // never "-0"
    char text[32];
    auto [end, err] = std::to_chars(text, text + sizeof text, value);
    return err == std::errc() ? std::string(text, end) : "0";
}

std::string utcDateTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace vzcamd::onvif
