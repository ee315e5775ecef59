#include "vzcamd/video/rtsp_pipelines.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdint>

namespace vzcamd::video {

bool elementExists(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

std::vector<std::string> elementFactoryNames(GstElement* bin) {
    std::vector<std::string> names;
    if (!bin || !GST_IS_BIN(bin)) return names;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    for (GstIteratorResult r = gst_iterator_next(it, &item); r != GST_ITERATOR_DONE;
         r = gst_iterator_next(it, &item)) {
        if (r == GST_ITERATOR_RESYNC) {
            gst_iterator_resync(it);
            names.clear();
            continue;
        }
        if (r == GST_ITERATOR_ERROR) break;
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        names.emplace_back(factory ? GST_OBJECT_NAME(factory) : "bin");
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return names;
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
    return h264ScaledEncodeLaunch(encoding, parameterSetsEveryKeyFrame, 0, 0);
}

std::string h264ScaledEncodeLaunch(const RtspEncoding& encoding, bool parameterSetsEveryKeyFrame,
                                   int width, int height) {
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
    const std::string scale =
        width > 0 ? " ! videoscale ! video/x-raw,width=" + std::to_string(width) +
                        ",height=" + std::to_string(height) + ",pixel-aspect-ratio=1/1"
                  : std::string();
    return appsrc() + scale + toI420() + resample(encoding) + encode +
           " ! video/x-h264,profile=" + h264ProfileCaps(encoding.h264Profile) + " ! h264parse" +
           (parameterSetsEveryKeyFrame ? " config-interval=-1" : "");
}

std::string h264Launch(const RtspEncoding& encoding) {
    const std::string encode = h264EncodeLaunch(encoding, false);
    if (encode.empty()) return {};
    return "( " + encode + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

std::string h264PassLaunch() {
    // Every unit counts (a lost one spoils the picture to the next key
    // frame), so the appsrc holds a few seconds of them rather than two.
    return "( appsrc name=units is-live=true format=time max-bytes=8000000 "
           "leaky-type=downstream ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

std::string jpegPassLaunch() {
    return "( appsrc name=units is-live=true format=time max-bytes=8000000 "
           "leaky-type=downstream ! jpegparse ! rtpjpegpay name=pay0 pt=26 )";
}

bool rtpCarriesJpeg(const std::string& text) {
    GstCaps* caps = gst_caps_from_string(text.c_str());
    if (!caps) return false;
    bool carried = false;
    if (gst_caps_get_size(caps) == 1) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const gchar* sampling = gst_structure_get_string(s, "sampling");
        int width = 0;
        int height = 0;
        carried = sampling &&
                  (g_str_equal(sampling, "YCbCr-4:2:0") || g_str_equal(sampling, "YCbCr-4:2:2")) &&
                  gst_structure_get_int(s, "width", &width) &&
                  gst_structure_get_int(s, "height", &height) && width <= 2040 && height <= 2040;
    }
    gst_caps_unref(caps);
    return carried;
}

std::string h264SubLaunch(const RtspEncoding& encoding, int width, int height) {
    const std::string encode = h264ScaledEncodeLaunch(encoding, false, width, height);
    if (encode.empty()) return {};
    return "( " + encode + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

void subStreamSize(int width, int height, int& subWidth, int& subHeight) {
    constexpr int MOST_WIDTH = 640;
    constexpr int MOST_HEIGHT = 480;
    subWidth = width;
    subHeight = height;
    if (width > MOST_WIDTH || height > MOST_HEIGHT) {
        // The side that meets its bound first decides.
        if (static_cast<int64_t>(width) * MOST_HEIGHT >=
            static_cast<int64_t>(height) * MOST_WIDTH) {
            subWidth = MOST_WIDTH;
            subHeight = static_cast<int>(static_cast<int64_t>(height) * MOST_WIDTH / width);
        } else {
            subHeight = MOST_HEIGHT;
            subWidth = static_cast<int>(static_cast<int64_t>(width) * MOST_HEIGHT / height);
        }
    }
    subWidth = std::max(2, subWidth & ~1);
    subHeight = std::max(2, subHeight & ~1);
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
