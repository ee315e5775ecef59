/*
 * Takes the POST requests under /onvif/ from raw body to running operation. handle parses the SOAP
 * message, finds the operation in the services' tables, asks refusal whether the sender may call
 * it, and then hands an OnvifCall to the operation, which answers by itself. That order is needed:
 * the operation's table entry says which right applies, and a WS-Security token is part of the
 * parsed message. Sign-in goes by that token if there is one, otherwise by HTTP Digest, and both
 * count failures in the access policy's one limiter.
 */
#include "vzcamd/onvif/onvif_service.h"

#include "vzcamd/logging.h"
#include "vzcamd/onvif/onvif_namespaces.h"

namespace vzcamd::onvif {

namespace {

// Namespace and name must both match, because services share operation names: Media and Media2
// each have a GetProfiles. The pointer returned leads into the table itself, so the tables behind
// the spans have to outlive the request. Null means that no service knows the operation.
const OnvifOperation* findOperation(const XmlElement& element) {
    for (auto table : {deviceOperations(), deviceManagementOperations(), mediaOperations(),
                       mediaConfigurationOperations(), media2Operations(), ptzOperations(),
                       ptzTourOperations(), imagingOperations(), eventOperations()}) {
        for (const OnvifOperation& operation : table) {
            if (element.is(operation.ns, operation.name)) return &operation;
        }
    }
    return nullptr;
}

// ONVIF's rights in the access policy's terms (preAuth asks nothing).
Action actionFor(Right right) {
    switch (right) {
        case Right::preAuth:
        case Right::read:
            return Action::watch;
        case Right::operate:
            return Action::drive;
        case Right::administer:
            return Action::administer;
    }
    // Reached only by a value outside the enumeration, which then needs the highest right.
    return Action::administer;
}

// Repeating these leaves the camera as the first left it: a move to a
// position, a preset or the home recalled.
UsernameTokenChecker::Use tokenUse(Right right, std::string_view operation) {
    using Use = UsernameTokenChecker::Use;
    // The right is tested before the name, so a read operation counts as read whatever it is
    // called. Of the rest, "Stop" and the three moves listed have their own use, and everything
    // else, such as "ContinuousMove", counts as a change.
    if (right == Right::read) return Use::read;
    if (operation == "Stop") return Use::stop;
    for (const char* name : {"AbsoluteMove", "GotoPreset", "GotoHomePosition"}) {
        if (operation == name) return Use::idempotent;
    }
    return Use::change;
}

SoapFault notAuthorized(std::string reason) {
    return senderFault({"ter:NotAuthorized"}, std::move(reason));
}

void sendFault(http::Respond& respond, const SoapFault& fault) {
    http::HttpResponse response;
    response.status = faultHttpStatus(fault);
    // The content type has to follow the SOAP version of the envelope: SOAP 1.1 uses text/xml,
    // SOAP 1.2 application/soap+xml.
    response.contentType =
        fault.soap11 ? "text/xml; charset=utf-8" : "application/soap+xml; charset=utf-8";
    response.body = soapFaultEnvelope(fault);
    respond(std::move(response));
}

}  // namespace

// The realm of the video's challenges too: a client that signed in for the
// snapshot answers this one with the same password.
constexpr const char* DIGEST_REALM = "vzcamd";

// events_ reads settings that context_ then moves away, so events_ has to be declared before
// context_ in the class, as members are initialised in the order of declaration. Tokens and Digest
// check against the same user list.
OnvifService::OnvifService(CameraControl& control, OnvifSettings settings,
                           asio::ip::tcp::endpoint http)
    : events_(control, settings.eventLimits, settings.motion),
      context_{control, control.access().users(), std::move(settings),
               http,    control.newClient({}).id, &events_},
      tokens_(control.access().users()),
      digest_(control.access().users(), DIGEST_REALM) {}

void OnvifService::addRoutes(http::HttpServer& server) {
    // The handler holds a plain pointer to this service, so the service must stay where it is, and
    // alive, for as long as the server may call the route.
    server.addRoute("/onvif/", [this](const http::HttpRequest& request, http::Respond respond) {
        handle(request, std::move(respond));
    });
}

std::optional<OnvifService::Refusal> OnvifService::refusal(Right right, const SoapRequest& request,
                                                           const http::HttpRequest& http) {
    // Nothing sent for sign-in is looked at (or logged) when the call needs
    // none.
    if (right == Right::preAuth) return std::nullopt;
    // The address lists are CameraControl's, asked by each command.
    const AccessPolicy& access = context_.control.access();
    const Action action = actionFor(right);
    // The anonymous level is tried first: what it may do needs no sign-in, and credentials sent
    // along are then not checked. readOnly ends the matter too, since no sign-in could help where
    // there are no users.
    const Verdict unsigned_ = access.userMay(UserLevel::anonymous, action);
    if (unsigned_ == Verdict::allowed) return std::nullopt;
    if (unsigned_ == Verdict::readOnly) {
        return Refusal{
            notAuthorized("read-only: vzcamd runs without a users file (--users), so "
                          "nobody may move the camera or change it")};
    }
    // A token decides alone. When it is refused, an Authorization header in the same request is
    // not tried.
    if (request.token) {
        return tokenRefusal(action, *request.token, right, request.operation.localName(), http);
    }
    return digestRefusal(action, http);
}

std::optional<OnvifService::Refusal> OnvifService::tokenRefusal(Action action,
                                                                const UsernameToken& token,
                                                                Right right,
                                                                std::string_view operation,
                                                                const http::HttpRequest& http) {
    const AccessPolicy& access = context_.control.access();
    // Counted with the page's logins and Digest: one back-off whichever
    // way the passwords are tried.
    SignInLimiter& signIns = access.signIns();
    const std::string& name = token.username;
    std::chrono::seconds retryAfter{};
    // Asked before the password is checked, so that while the limiter holds a sender back even a
    // right password gets no verdict.
    if (!signIns.admit(http.peer, name, "ONVIF", retryAfter)) {
        return Refusal{notAuthorized("too many failed sign-ins; try again in " +
                                     std::to_string(retryAfter.count()) + " s")};
    }
    UserRef user;
    const TokenVerdict verdict = tokens_.check(token, user, UsernameTokenChecker::Clock::now(),
                                               tokenUse(right, operation), http.body);
    if (verdict != TokenVerdict::accepted) {
        // A replayed or skewed token is refused like a wrong password: the
        // sender could not make a fresh one.
        logAt(LogLevel::debug, "ONVIF sign-in of \"", peerText(name),
              "\" refused: ", tokenVerdictText(verdict));
        signIns.failed(http.peer, name, "ONVIF");
        return Refusal{notAuthorized(std::string("sign-in refused: ") + tokenVerdictText(verdict))};
    }
    // The sign-in itself succeeded, so a level that is too low is refused without being counted as
    // a failed sign-in.
    if (access.userMay(user->level, action) != Verdict::allowed) {
        return Refusal{notAuthorized(std::string("user ") + user->name + " is " +
                                     userLevelName(user->level) + "; this needs " +
                                     userLevelName(AccessPolicy::levelNeeded(action)))};
    }
    return std::nullopt;
}

std::optional<OnvifService::Refusal> OnvifService::digestRefusal(Action action,
                                                                 const http::HttpRequest& http) {
    const AccessPolicy& access = context_.control.access();
    // Nothing has been tried yet, so this counts as no failure; the challenge tells a Digest
    // client how to go on.
    if (http.header("Authorization") == nullptr) {
        return Refusal{notAuthorized("sign-in required (WS-Security UsernameToken or HTTP Digest)"),
                       true};
    }
    SignInLimiter& signIns = access.signIns();
    const std::string name = http::digestUserName(http);
    std::chrono::seconds retryAfter{};
    if (!signIns.admit(http.peer, name, "ONVIF Digest", retryAfter)) {
        return Refusal{notAuthorized("too many failed sign-ins; try again in " +
                                     std::to_string(retryAfter.count()) + " s")};
    }
    const http::DigestOutcome outcome = digest_.check(http);
    // Counted only when the check reports a failure, not whenever the user is missing. A stale
    // nonce is passed on with the challenge, so that the client can repeat with a new one without
    // asking for the password again.
    if (outcome.failed) signIns.failed(http.peer, name, "ONVIF Digest");
    if (!outcome.user) {
        return Refusal{notAuthorized(outcome.stale ? "the Digest nonce has expired"
                                                   : "sign-in refused (HTTP Digest)"),
                       true, outcome.stale};
    }
    // No challenge here, unlike above: the client has proved who it is, and signing in again as
    // the same user would change nothing.
    if (access.userMay(outcome.user->level, action) != Verdict::allowed) {
        return Refusal{notAuthorized(std::string("user ") + outcome.user->name + " is " +
                                     userLevelName(outcome.user->level) + "; this needs " +
                                     userLevelName(AccessPolicy::levelNeeded(action)))};
    }
    return std::nullopt;
}

void OnvifService::refuse(http::Respond& respond, const Refusal& refused) {
    // Only refusals that a Digest sign-in could mend carry a challenge; the others go out as a
    // plain fault.
    if (!refused.challenge) return sendFault(respond, refused.fault);
    // The challenge and the fault together: a Digest client answers the
    // one, a SOAP client reads the other.
    http::HttpResponse response = digest_.unauthorized(refused.stale);
    // Set after unauthorized has built the response, so that the SOAP fault takes the place of its
    // body while the challenge stays.
    response.contentType = "application/soap+xml; charset=utf-8";
    response.body = soapFaultEnvelope(refused.fault);
    respond(std::move(response));
}

void OnvifService::handle(const http::HttpRequest& request, http::Respond respond) {
    if (request.method != "POST") {
        sendFault(respond, senderFault({"ter:InvalidArgVal"},
                                       "ONVIF requests are SOAP messages sent with POST"));
        return;
    }
    SoapRequest soap;
    SoapFault fault;
    if (!parseSoapRequest(request.body, soap, fault)) {
        // libxml2's message quotes the sender's bytes, line breaks and all.
        logAt(LogLevel::debug, "ONVIF request from ", request.peer.to_string(),
              " refused: ", peerText(fault.reason, 256));
        // curl --digest sends its first POST without a body, to be
        // challenged before it sends one.
        const bool probing = request.body.empty() && request.header("Authorization") == nullptr &&
                             context_.control.access().signInNeeded(Action::watch);
        // An empty POST without Authorization is challenged only where watching needs a sign-in;
        // elsewhere the sender gets just the parser's fault.
        refuse(respond, Refusal{fault, probing});
        return;
    }
    const OnvifOperation* operation = findOperation(soap.operation);
    if (operation == nullptr) {
        sendFault(respond, receiverFault({"ter:ActionNotSupported"},
                                         "operation " + std::string(soap.operation.localName()) +
                                             " of " + std::string(soap.operation.namespaceUri()) +
                                             " is not supported"));
        return;
    }
    // An empty result means the call may go ahead; otherwise the refusal is the whole answer and
    // the operation never runs.
    if (auto refused = refusal(operation->right, soap, request)) {
        refuse(respond, *refused);
        return;
    }
    logAt(LogLevel::debug, "ONVIF ", operation->name, " from ", request.peer.to_string());
    // soap and respond are moved into the call and must not be used after this line. The shared
    // pointer lets an operation that waits for the camera keep the call after handle has returned;
    // context_ is held by reference, so the service has to outlive such calls.
    auto call = std::make_shared<OnvifCall>(context_, std::move(soap), request, std::move(respond));
    operation->run(call);
}

}  // namespace vzcamd::onvif
