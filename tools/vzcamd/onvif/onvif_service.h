// The ONVIF services of vzcamd (device, media, PTZ, imaging) on the HTTP
// server under /onvif/: SOAP 1.2 over HTTP POST. Each request is read
// safely, its user checked (WS-Security UsernameToken) against the right
// the operation needs, and answered or refused with a SOAP fault; never an
// empty answer. The operation is found by the namespace and name of the
// Body's element, whichever service path it was posted to.
#pragma once

#include <memory>

#include "vzcamd/http/http_server.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/ws_username_token.h"

namespace vzcamd::onvif {

class OnvifService {
  public:
    // The users and their rights are control's access policy's.
    OnvifService(CameraControl& control, OnvifSettings settings, asio::ip::tcp::endpoint http);

    void addRoutes(http::HttpServer& server);
    // One request from start to answer; public for the tests and the fuzz
    // target, which drive it without a socket.
    void handle(const http::HttpRequest& request, http::Respond respond);

  private:
    // Null when the call may go on; else the fault that refuses it.
    std::optional<SoapFault> refusal(Right right, const SoapRequest& request,
                                     const http::HttpRequest& http);

    OnvifContext context_;
    UsernameTokenChecker tokens_;
};

}  // namespace vzcamd::onvif
