// What each RTSP mount point runs: the frames go in through an appsrc named
// "src" and leave through the payloader "pay0", as gst-rtsp-server expects.
#pragma once

#include <string>
#include <vector>

typedef struct _GstElement GstElement;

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
    std::string h264Profile{};  // "Baseline", "Main", "High"
};

// The H.264 profiles the encoder present can make, as ONVIF names them.
std::vector<std::string> h264ProfilesOffered();
// The factory names of a bin's elements, its own and those of the bins in
// it, in no set order: what a pipeline runs (an encoder or none).
std::vector<std::string> elementFactoryNames(GstElement* bin);

// Whether GStreamer has the element (its plugin is installed).
bool elementExists(const char* name);

// The H.264 encoder present: x264enc, or openh264enc where x264 is missing;
// empty when neither is installed.
std::string h264EncoderName();

// The launch descriptions of /live (H.264) and /live.mjpeg. Empty for H.264
// when no encoder is present.
std::string h264Launch(const RtspEncoding& encoding);
// /sub: the frames scaled to the sub stream's size before the same encoder.
std::string h264SubLaunch(const RtspEncoding& encoding, int width, int height);
// The sub stream's size for a main stream's: within 640x480 (what
// recorders take for a second stream), the same shape, even sides.
void subStreamSize(int width, int height, int& subWidth, int& subHeight);
// The H.264 encoder alone, from the appsrc "src" to h264parse (which may
// put SPS and PPS before every key frame, for those who join at one: the
// WebRTC viewers share one encoder). Empty without an encoder.
std::string h264EncodeLaunch(const RtspEncoding& encoding, bool parameterSetsEveryKeyFrame);
// The same with the frames scaled to width x height first (0: as they come).
std::string h264ScaledEncodeLaunch(const RtspEncoding& encoding, bool parameterSetsEveryKeyFrame,
                                   int width, int height);
std::string mjpegLaunch(const RtspEncoding& encoding);
// /live from a source's own H.264, sent on without decoding: the units go
// in through an appsrc named "units".
std::string h264PassLaunch();
// /live.mjpeg from a source's own JPEG pictures, likewise.
std::string jpegPassLaunch();
// Whether RTP (RFC 2435) can carry JPEG of these caps as they are: 4:2:0
// or 4:2:2 sampling, at most 2040 pixels each way. Others are encoded
// again for /live.mjpeg.
bool rtpCarriesJpeg(const std::string& caps);

// The caps the appsrc announces: the frame source's size, pixel order and
// rate.
std::string rawVideoCaps(int width, int height, int framesPerSecond);

}  // namespace vzcamd::video
