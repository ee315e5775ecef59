// The ONVIF services of vzcamd (device, media, PTZ, imaging) on the HTTP
// server under /onvif/: SOAP 1.2 over HTTP POST. Each request is read
// safely, its user checked (WS-Security UsernameToken, or HTTP Digest)
// against the right the operation needs, and answered or refused with a
// SOAP fault; never an empty answer. A request with neither, to an
// operation that needs a user, gets a Digest challenge (401) with the fault. The operation is found
// by the namespace and name of the Body's element, whichever service path it was posted to.
#pragma once

#include <memory>

#include "vzcamd/http/http_digest.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/onvif/event_broker.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/ws_username_token.h"

namespace vzcamd::onvif {

class OnvifService {
  public:
    // The users and their rights are control's access policy's.
    OnvifService(CameraControl& control, OnvifSettings settings, asio::ip::tcp::endpoint http);

    void addRoutes(http::HttpServer& server);
    // The server stops: the event service lets the camera and the frames go.
    void stop() { events_.stop(); }
    // One request from start to answer; public for the tests and the fuzz
    // target, which drive it without a socket.
    void handle(const http::HttpRequest& request, http::Respond respond);

  private:
    struct Refusal {
        SoapFault fault;
        bool challenge = false;  // answered 401 with a Digest challenge
        bool stale = false;      // the challenge says the nonce expired
    };
    // Null when the call may go on; else why not.
    std::optional<Refusal> refusal(Right right, const SoapRequest& request,
                                   const http::HttpRequest& http);
    std::optional<Refusal> tokenRefusal(Action action, const UsernameToken& token, Right right,
                                        std::string_view operation, const http::HttpRequest& http);
    std::optional<Refusal> digestRefusal(Action action, const http::HttpRequest& http);
    void refuse(http::Respond& respond, const Refusal& refused);

    EventBroker events_;
    OnvifContext context_;
    UsernameTokenChecker tokens_;
    http::DigestAuthenticator digest_;
};

}  // namespace vzcamd::onvif
