// What each RTSP mount point runs: the frames go in through an appsrc named
// "src" and leave through the payloader "pay0", as gst-rtsp-server expects.
#pragma once

#include <string>
#include <vector>

namespace vzcamd::video {

struct RtspEncoding {
    int framesPerSecond = 15;
    int jpegQuality = 80;
    // What the H.264 encoder makes of the source; 0 or empty for what it
    // made before they could be set: the source's size and rate, the
    // encoder's own bit rate, a key frame every two seconds, constrained
    // baseline.
    int width = 0;
    int height = 0;
    int encodeRate = 0;
    int bitrateKbps = 0;
    int govLength = 0;
    std::string h264Profile;  // "Baseline", "Main", "High"
};

// The H.264 profiles the encoder present can make, as ONVIF names them.
std::vector<std::string> h264ProfilesOffered();

// Whether GStreamer has the element (its plugin is installed).
bool elementExists(const char* name);

// The H.264 encoder present: x264enc, or openh264enc where x264 is missing;
// empty when neither is installed.
std::string h264EncoderName();

// The launch descriptions of /live (H.264) and /live.mjpeg. Empty for H.264
// when no encoder is present.
std::string h264Launch(const RtspEncoding& encoding);
// The H.264 encoder alone, from the appsrc "src" to h264parse (which may
// put SPS and PPS before every key frame, for those who join at one: the
// WebRTC viewers share one encoder). Empty without an encoder.
std::string h264EncodeLaunch(const RtspEncoding& encoding, bool parameterSetsEveryKeyFrame);
std::string mjpegLaunch(const RtspEncoding& encoding);

// The caps the appsrc announces: the frame source's size, pixel order and
// rate.
std::string rawVideoCaps(int width, int height, int framesPerSecond);

}  // namespace vzcamd::video
