// The page's requests that drive the camera (POST /api/move, /api/stop,
// /api/position, /api/center, /api/zoombox, /api/home, /api/presets/..., /api/lock,
// /api/image), each
// checked and handed to the camera facade, whose verdict becomes the reply.
// The caller has checked the login, its rights and the forgery token.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vzcamd/camera_control.h"
#include "vzcamd/http/http_types.h"

namespace vzcamd::web {

// A continuous move from the page stops by itself this long after its last
// renewal; the page renews it four times as often while the button is held.
inline constexpr std::chrono::milliseconds HELD_MOVE_TIMEOUT{1000};

class CameraRequests {
  public:
    explicit CameraRequests(CameraControl& control) : control_(control) {}

    // Runs the request named by the path after "/api/"; false when no
    // request has that name.
    bool run(std::string_view name, const nlohmann::json& body, const ControlClient& client,
             const http::Respond& respond);
    // Whether a request has that name.
    static bool knows(std::string_view name);

  private:
    using Action = void (CameraRequests::*)(const nlohmann::json& body, const ControlClient& client,
                                            const http::Respond& respond);
    struct Entry {
        std::string_view name;
        Action action;
    };
    static const Entry entries[];

    void move(const nlohmann::json& body, const ControlClient& client,
              const http::Respond& respond);
    void stop(const nlohmann::json& body, const ControlClient& client,
              const http::Respond& respond);
    void position(const nlohmann::json& body, const ControlClient& client,
                  const http::Respond& respond);
    void centre(const nlohmann::json& body, const ControlClient& client,
                const http::Respond& respond);
    void zoomBox(const nlohmann::json& body, const ControlClient& client,
                 const http::Respond& respond);
    void home(const nlohmann::json& body, const ControlClient& client,
              const http::Respond& respond);
    void recall(const nlohmann::json& body, const ControlClient& client,
                const http::Respond& respond);
    void store(const nlohmann::json& body, const ControlClient& client,
               const http::Respond& respond);
    void rename(const nlohmann::json& body, const ControlClient& client,
                const http::Respond& respond);
    void setHome(const nlohmann::json& body, const ControlClient& client,
                 const http::Respond& respond);
    void remove(const nlohmann::json& body, const ControlClient& client,
                const http::Respond& respond);
    void lock(const nlohmann::json& body, const ControlClient& client,
              const http::Respond& respond);
    void image(const nlohmann::json& body, const ControlClient& client,
               const http::Respond& respond);

    CameraControl& control_;
};

// The reply for the facade's verdict.
http::HttpResponse outcomeReply(ControlOutcome outcome);

}  // namespace vzcamd::web
