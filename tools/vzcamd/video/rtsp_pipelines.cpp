#include "vzcamd/video/rtsp_pipelines.h"

#include <gst/gst.h>

#include <algorithm>

namespace vzcamd::video {

bool elementExists(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

namespace {

// A live source that never queues: while the encoder is busy a new frame
// replaces the one waiting, so a slow encoder lowers the rate instead of
// adding delay. Every frame is stamped as it is pushed (appsrc_push.cpp).
std::string appsrc() {
    return "appsrc name=src is-live=true format=time max-buffers=2 "
           "leaky-type=downstream";
}

// Both encoders take I420; the JPEG one hangs clients at DESCRIBE when fed
// BGR, since rtpjpegpay cannot carry that sampling.
std::string toI420() {
    return " ! videoconvert ! video/x-raw,format=I420";
}

}  // namespace

std::string h264EncoderName() {
    if (elementExists("x264enc")) return "x264enc";
    if (elementExists("openh264enc")) return "openh264enc";
    return {};
}

std::vector<std::string> h264ProfilesOffered() {
    // openh264 makes constrained baseline only.
    if (h264EncoderName() == "x264enc") return {"Baseline", "Main", "High"};
    return {"Baseline"};
}

namespace {

// The caps' name of the profile. Baseline is made constrained: what every
// player, recorder and browser decodes.
const char* h264ProfileCaps(const std::string& profile) {
    if (profile == "Main") return "main";
    if (profile == "High") return "high";
    return "constrained-baseline";
}

// Scaling and rate dropping only where asked for, so that the source's own
// size and rate pass through untouched.
std::string resample(const RtspEncoding& encoding) {
    std::string text;
    if (encoding.width > 0 && encoding.height > 0) {
        text += " ! videoscale ! video/x-raw,width=" + std::to_string(encoding.width) +
                ",height=" + std::to_string(encoding.height);
    }
    if (encoding.encodeRate > 0 && encoding.encodeRate < encoding.framesPerSecond) {
        text +=
            " ! videorate ! video/x-raw,framerate=" + std::to_string(encoding.encodeRate) + "/1";
    }
    return text;
}

}  // namespace

std::string h264EncodeLaunch(const RtspEncoding& encoding, bool parameterSetsEveryKeyFrame) {
    const std::string encoder = h264EncoderName();
    if (encoder.empty()) return {};
    const int rate = encoding.encodeRate > 0
                         ? std::min(encoding.encodeRate, encoding.framesPerSecond)
                         : encoding.framesPerSecond;
    // A key frame every two seconds unless set: a viewer that joins a
    // shared stream waits at most that long for its first picture.
    const std::string keyInterval =
        std::to_string(encoding.govLength > 0 ? encoding.govLength : 2 * rate);
    // One thread, so one slice a frame: sliced threads cut each frame into
    // a NAL unit per core, each its own packet to every viewer, and cost
    // more hand-offs between x264's threads than 640x480 takes to encode
    // on one. No access unit delimiters: the RTP marker bit ends a frame,
    // and a delimiter would be one more packet a frame to every viewer.
    std::string encode =
        encoder == "x264enc"
            ? " ! x264enc tune=zerolatency speed-preset=ultrafast bframes=0 threads=1 aud=false "
              "key-int-max=" +
                  keyInterval
            : " ! openh264enc complexity=low gop-size=" + keyInterval;
    // The ultrafast preset leaves out CABAC and 8x8 transforms, so its
    // streams are baseline whatever the caps allow; Main needs the one and
    // High both, or the profile asked for is only a name.
    if (encoder == "x264enc" && encoding.h264Profile == "Main") encode += " cabac=true";
    if (encoder == "x264enc" && encoding.h264Profile == "High") encode += " cabac=true dct8x8=true";
    if (encoding.bitrateKbps > 0) {
        // x264enc counts kbit/s, openh264enc bit/s.
        encode += encoder == "x264enc" ? " bitrate=" + std::to_string(encoding.bitrateKbps)
                                       : " bitrate=" + std::to_string(encoding.bitrateKbps * 1000);
    }
    return appsrc() + toI420() + resample(encoding) + encode +
           " ! video/x-h264,profile=" + h264ProfileCaps(encoding.h264Profile) + " ! h264parse" +
           (parameterSetsEveryKeyFrame ? " config-interval=-1" : "");
}

std::string h264Launch(const RtspEncoding& encoding) {
    const std::string encode = h264EncodeLaunch(encoding, false);
    if (encode.empty()) return {};
    return "( " + encode + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

std::string mjpegLaunch(const RtspEncoding& encoding) {
    // JPEG's samples are full range and RFC 2435 carries no range, so every
    // player decodes them as such: videoconvert's default video range would
    // arrive as white 235 and black 16. 1:4:0:0 is full range, BT.601.
    return "( " + appsrc() + toI420() + ",colorimetry=1:4:0:0" +
           " ! jpegenc quality=" + std::to_string(encoding.jpegQuality) +
           " ! rtpjpegpay name=pay0 pt=26 )";
}

std::string rawVideoCaps(int width, int height, int framesPerSecond) {
    return "video/x-raw,format=BGR,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=" + std::to_string(framesPerSecond) +
           "/1";
}

}  // namespace vzcamd::video
