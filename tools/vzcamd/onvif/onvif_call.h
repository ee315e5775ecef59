// One ONVIF request on its way to its answer: the operation element, who
// asked (user, address, the front end's client id for the control lock),
// and how the answer goes back. Operations may answer later (after the
// camera has taken a command); the call keeps the request alive until then.
#pragma once

#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "vzcamd/camera_control.h"
#include "vzcamd/encoder_settings.h"
#include "vzcamd/http/http_types.h"
#include "vzcamd/onvif/event_broker.h"
#include "vzcamd/onvif/motion_watch.h"
#include "vzcamd/onvif/soap_message.h"
#include "vzcamd/preset_tours.h"
#include "vzcamd/users.h"

namespace vzcamd::onvif {

// What the services need besides the camera.
struct OnvifSettings {
    // "rtsp://ADDRESS:PORT" of the RTSP server as bound, "" without one.
    std::function<std::string()> rtspBase;
    int videoRate = 15;
    int videoWidth = 640;
    int videoHeight = 480;
    // The live encoder's settings, which the media services answer and
    // change; null without live video (the fixed ones above are answered
    // and changes refused).
    EncoderSettingsStore* encoder = nullptr;
    // The sub stream's size (RTSP /sub, the second profile).
    int subWidth = 640;
    int subHeight = 480;
    // The main stream is the source's own H.264 passed on as it comes, of
    // this profile: its encoding cannot be changed without encoding again.
    bool mainPassedOn = false;
    std::string mainH264Profile = "Baseline";
    // The users file that CreateUsers, DeleteUsers and SetUser rewrite, and
    // the list every front end signs in against, which they replace; ""
    // and null when users cannot be managed (no --users).
    std::string usersFile;
    UserList* users = nullptr;
    // --log-file, which GetSystemLog reads; "" when the log goes elsewhere.
    std::string logFile;
    // Ends the service so that it starts again (SystemReboot), called once
    // the answer has been handed to the HTTP server; null: not offered.
    std::function<void()> restart;
    // The preset tours and the PTZ defaults; null: neither is offered.
    PresetTours* tours = nullptr;
    // The live frames and the sensitivity the event service finds motion
    // with; no frames, no motion topics.
    MotionSettings motion;
    EventLimits eventLimits;
};

class EventBroker;

struct OnvifContext {
    CameraControl& control;
    const UserList& users;
    OnvifSettings settings;
    asio::ip::tcp::endpoint http;  // the HTTP server as bound
    ClientId clientId = 0;         // the ONVIF front end's id for the control lock
    EventBroker* events = nullptr;
};

// The least level an operation needs; preAuth is answered without a user.
enum class Right { preAuth, read, operate, administer };

class OnvifCall {
  public:
    OnvifCall(OnvifContext& context, SoapRequest request, const http::HttpRequest& http,
              http::Respond respond);

    OnvifContext& context;
    XmlElement operation() const { return request_.operation; }
    ControlClient client() const { return {context.clientId, peer_}; }
    // "HOST:PORT" a client reaches the HTTP server at: the listening address,
    // or for a wildcard listener the Host the client named.
    const std::string& httpAuthority() const { return httpAuthority_; }
    // The host part alone, for URLs on other ports.
    const std::string& host() const { return host_; }
    // The path the request was posted to (a pull point's address).
    const std::string& path() const { return path_; }

    void answer(std::string_view body);
    void fault(const SoapFault& fault);
    // An empty NAMEResponse in the operation's namespace prefix, or the
    // fault for a refused camera command.
    void answerOutcome(ControlOutcome outcome, const std::string& emptyResponse);

  private:
    SoapRequest request_;
    asio::ip::address peer_;
    std::string httpAuthority_;
    std::string host_;
    std::string path_;
    http::Respond respond_;
    bool answered_ = false;
};

using CallPtr = std::shared_ptr<OnvifCall>;

struct OnvifOperation {
    const char* ns;
    const char* name;
    Right right;
    void (*run)(const CallPtr& call);
};

std::span<const OnvifOperation> deviceOperations();
// The users, the host's network settings, the restart and the log.
std::span<const OnvifOperation> deviceManagementOperations();
std::span<const OnvifOperation> mediaOperations();
// The media service's encoder and source options, and the encoder's change.
std::span<const OnvifOperation> mediaConfigurationOperations();
std::span<const OnvifOperation> media2Operations();
// The Media2 service's capabilities, as GetServices lists them.
std::string media2CapabilitiesXml();
std::span<const OnvifOperation> ptzOperations();
std::span<const OnvifOperation> ptzTourOperations();
std::span<const OnvifOperation> imagingOperations();
std::span<const OnvifOperation> eventOperations();

// Faults every service gives.
SoapFault noProfileFault(const std::string& token);
SoapFault invalidArgument(const std::string& subcode, const std::string& reason);

// A number as the answers write it: the shortest text that reads back the
// same ("1", "-1", "0.5").
std::string numberText(double value);
std::string utcDateTimeText();

// The PTZ node's note of the tours it runs, its Extension element.
std::string presetTourSupportXml();

// The profile token the services check.
bool isProfileToken(const std::string& token);

}  // namespace vzcamd::onvif
