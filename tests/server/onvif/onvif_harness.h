// The ONVIF services in the test's own process, on the simulated camera,
// driven without a socket: a request body in, the whole HTTP answer out.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/encoder_settings.h"
#include "vzcamd/http/http_types.h"
#include "vzcamd/onvif/onvif_service.h"
#include "vzcamd/preset_tours.h"
#include "vzcamd/users.h"
#include "vzcamd/video/frame_source.h"

namespace onvif_test {

using namespace std::chrono_literals;

struct HarnessOptions {
    bool withUsers = true;  // admin/op/viewer with the passwords below
    bool withRtsp = true;
    std::string controlFrom;  // CIDR list; empty: everyone
    // The users kept in a file the device service may rewrite (as --users).
    bool usersFile = true;
    std::string logFile;  // as --log-file; "" for none
    std::function<void()> restart;
    // The live encoder's settings the media services change; null: none.
    vzcamd::EncoderSettingsStore* encoder = nullptr;
    // The profile directory (and so the tours' file) of an earlier
    // harness, for a restart; "": one of its own.
    std::string profileDir;
    // The live frames of the camera's capture source (VZCAM_VIDEO) for the
    // motion events, at this sensitivity.
    bool motion = false;
    int motionSensitivity = 50;
    std::string watchFrom;  // CIDR list; empty: everyone
    vzcamd::onvif::EventLimits eventLimits;
};

inline constexpr const char* ADMIN_PASSWORD = "admin-secret";
inline constexpr const char* OPERATOR_PASSWORD = "op-secret";
inline constexpr const char* VIEWER_PASSWORD = "viewer-secret";

class OnvifHarness {
  public:
    explicit OnvifHarness(HarnessOptions options = {});
    ~OnvifHarness();

    // Posts the body to /onvif/device_service from 127.0.0.1 and waits,
    // bounded, for the answer.
    vzcamd::http::HttpResponse post(const std::string& body, const std::string& method = "POST",
                                    vzcamd::http::HeaderList headers = {},
                                    const std::string& path = "/onvif/device_service");
    // The same, to another path (a pull point's).
    vzcamd::http::HttpResponse postTo(const std::string& path, const std::string& body) {
        return post(body, "POST", {}, path);
    }
    // A request with an operation in a namespace, signed by the user when
    // one is named (a fresh nonce and the current time).
    static std::string envelope(const std::string& ns, const std::string& operation,
                                const std::string& content, const std::string& user = "",
                                const std::string& password = "");
    static std::string usernameToken(const std::string& user, const std::string& password,
                                     const std::string& nonce, const std::string& created);
    static std::string nowText(std::chrono::seconds offset = 0s);

    vzcamd::CameraStatus status();
    // A reading begun after every command sent before it.
    vzcamd::CameraStatus freshStatus();
    // Runs f on the event loop and waits for it.
    void onLoop(std::function<void()> f);
    vzcamd::ControlClaim& claim() { return claim_; }
    vzcamd::CameraControl& control() { return *control_; }
    vzcamd::PresetTours& tours() { return *tours_; }
    std::string profileDir() const { return profileDir_; }
    // Frames the motion events' capture has delivered (with motion).
    uint64_t framesDelivered();
    // The users file's path ("" without one) and the list the services use.
    const std::string& usersFile() const { return usersFile_; }
    const vzcamd::UserList& users() const { return users_; }

  private:
    vz::test_support::TempDir profile_;
    std::string profileDir_;
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    vzcamd::ControlClaim claim_;
    vzcamd::UserList users_;
    std::string usersFile_;
    std::unique_ptr<vzcamd::AccessPolicy> access_;
    std::unique_ptr<vzcamd::CameraAccess> camera_;
    vzcamd::CameraAccess::Watcher watcher_;
    std::unique_ptr<vzcamd::CameraControl> control_;
    std::unique_ptr<vzcamd::PresetTours> tours_;
    std::unique_ptr<vzcamd::video::CaptureFrameSource> frames_;
    std::unique_ptr<vzcamd::onvif::OnvifService> service_;
    std::thread thread_;
};

// The answer's Body element: "{namespace}LocalName", or "" when the answer
// is not a SOAP envelope; for a fault, "Fault" and the subcodes, e.g.
// "Fault ter:InvalidArgVal ter:NoProfile".
std::string answerName(const std::string& answer);

}  // namespace onvif_test
