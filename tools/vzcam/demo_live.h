// The demonstration's live side, as a viewer and an ONVIF client would see
// it: one frame of vzcamd's RTSP stream and one ONVIF PTZ status, read over
// loopback sockets of this program's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vzcam_cli {

// The rest of the first line of the file that holds marker, once the file
// has one; waits for it up to the limit. Throws ToolFailure after that.
std::string awaitLogText(const std::string& path, const std::string& marker,
                         std::chrono::milliseconds limit);

struct RtspFrame {
    int packets = 0;   // RTP packets up to the one that ends the frame
    size_t bytes = 0;  // RTP payload bytes of those packets
    int payloadType = 0;
};

// DESCRIBE, SETUP over interleaved TCP and PLAY of url, then the packets of
// the first whole frame. Throws ToolFailure with the step that failed.
RtspFrame readOneRtspFrame(uint16_t port, const std::string& url);

struct PtzStatus {
    std::string pan, tilt, zoom;  // as the answer writes them
    std::string moveStatus;       // IDLE or MOVING, of pan and tilt
};

// GetStatus of the media profile, posted to /onvif/ptz_service. Throws
// ToolFailure when the answer is no GetStatusResponse.
PtzStatus onvifGetStatus(uint16_t port, const std::string& profileToken);

}  // namespace vzcam_cli
