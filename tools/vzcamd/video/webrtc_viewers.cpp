// Turns a browser's SDP offer into a running H.264 stream, with one encoder shared by the viewers
// and one small webrtcbin pipeline per viewer. offer builds that pipeline, answer sends the SDP
// back once candidates are gathered, and an ICE connection puts the viewer into the fan and starts
// the encoder. From then on handOut copies each access unit from the encoder's thread to the fan's
// viewers. Signal handlers run on other threads, so they post to the loop or touch only
// mutex-guarded or atomic state. remove undoes it all and stops the encoder with the last playing
// viewer.
#define GST_USE_UNSTABLE_API 1
#include "vzcamd/video/webrtc_viewers.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <openssl/rand.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>

#include "vzcamd/logging.h"
#include "vzcamd/video/rtsp_pipelines.h"

namespace vzcamd::video {

namespace {

// 16 random bytes as 32 lower-case hex digits, high half first: 0xa7 gives "a7". Empty when
// OpenSSL has no randomness to give, which offer answers with 500 rather than use a name that can
// be guessed.
std::string randomId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

// The offer's H.264 format that every browser decodes and the encoder
// makes: constrained baseline (or baseline), packetization mode 1. Its
// caps, as webrtcbin is to answer them, or null.
GstCaps* h264FormatOf(const GstSDPMessage* offer, int& payload) {
    // The caller owns the caps returned. payload is written only when a format is taken, so it
    // belongs to the caps that come back.
    for (guint m = 0; m < gst_sdp_message_medias_len(offer); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, m);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
        GstCaps* best = nullptr;
        int bestRank = 0;
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
            const int pt = std::atoi(gst_sdp_media_get_format(media, f));
            GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
            if (!caps) continue;
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            const char* name = gst_structure_get_string(s, "encoding-name");
            const char* mode = gst_structure_get_string(s, "packetization-mode");
            // The SDP's profile-level-id comes out as a profile's name.
            const char* profile = gst_structure_get_string(s, "profile");
            // Rank 0 is unusable and never beats the starting bestRank of 0. With formats 96 VP8,
            // 102 baseline and 106 constrained baseline, 102 is taken at rank 1, then 106 replaces
            // it at rank 2 and payload ends as 106. Between equal ranks the earlier one stays,
            // which keeps the browser's own order of preference.
            int rank = 0;
            if (name && g_ascii_strcasecmp(name, "H264") == 0 && mode && std::string(mode) == "1" &&
                profile) {
                // Constrained baseline is what the encoder makes.
                if (std::string(profile) == "constrained-baseline") rank = 2;
                if (std::string(profile) == "baseline") rank = 1;
            }
            if (rank > bestRank) {
                if (best) gst_caps_unref(best);
                best = caps;
                bestRank = rank;
                payload = pt;
            } else {
                // Each format's caps are a reference of our own: the loser of every comparison is
                // released here or above, so that just the best one is still held at the end.
                gst_caps_unref(caps);
            }
        }
        if (best) {
            // The caps must name RTP media before they can serve as the transceiver's codec
            // preferences. Changing them in place is allowed because this is their only reference.
            GstStructure* s = gst_caps_get_structure(best, 0);
            gst_structure_set_name(s, "application/x-rtp");
            gst_structure_set(s, "media", G_TYPE_STRING, "video", nullptr);
        }
        return best;  // only the first video section is answered with pictures
    }
    // Reached only when the offer has no video section at all; a first video section without a
    // usable format gives null above, even if a later section has one.
    return nullptr;
}

// webrtcbin answers a description in a few milliseconds on its own thread;
// one that never does must not hold the event loop for ever.
constexpr std::chrono::seconds PROMISE_LIMIT{5};

// Shared by the loop, which waits, and the thread that settles the promise. done is there for the
// wait's predicate: a reply that comes before the wait starts is not missed, and a spurious
// wake-up does not end it.
struct PromiseState {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
};

// A promise that tells its state when it is replied to or interrupted; the
// promise holds the state as long as it lives.
GstPromise* newPromise(const std::shared_ptr<PromiseState>& state) {
    // The promise gets a heap-allocated shared_ptr as its data, deleted by the notify below when
    // the promise is freed. A reply that comes after the waiter has given up thus still finds a
    // live state.
    return gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) {
            PromiseState& s = **static_cast<std::shared_ptr<PromiseState>*>(data);
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.done = true;
            }
            s.settled.notify_all();
        },
        new std::shared_ptr<PromiseState>(state),
        [](gpointer data) { delete static_cast<std::shared_ptr<PromiseState>*>(data); });
}

std::string promiseError(GstPromise* promise);

// Waits, bounded, for the promise's reply: empty when it came without an
// error (reply, when asked, then points at it), else why not.
std::string awaitPromise(GstPromise* promise, PromiseState& state,
                         const GstStructure** reply = nullptr) {
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (!state.settled.wait_for(lock, PROMISE_LIMIT, [&] { return state.done; })) {
            // Interrupting runs the promise's change function on this thread, and that function
            // takes the same mutex: without the unlock it would deadlock.
            lock.unlock();
            gst_promise_interrupt(promise);
            return "webrtcbin gave no reply within " + std::to_string(PROMISE_LIMIT.count()) + " s";
        }
    }
    // Does not block any more, since the state is already settled; it only tells a real reply from
    // an interrupted or expired promise.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "no reply";
    std::string problem = promiseError(promise);
    // The reply belongs to the promise, so the caller has to read it before dropping its
    // reference.
    if (problem.empty() && reply) *reply = gst_promise_get_reply(promise);
    return problem;
}

// The text of a promise's error reply, or empty.
std::string promiseError(GstPromise* promise) {
    // A reply may be null even on success, as for a description that was simply accepted; only an
    // "error" field counts as failure.
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return {};
    GError* error = nullptr;
    // This hands out a copy of the error, which is ours to free once its text is taken.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error ? error->message : "error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// Names the first element found missing, or returns empty when WebRTC can be served. Calling
// gst_init again is harmless, and the registry cannot be asked before it.
std::string webRtcUnavailableReason() {
    gst_init(nullptr, nullptr);
    if (!elementExists("webrtcbin")) {
        return "GStreamer's webrtcbin is missing (gstreamer1.0-plugins-bad)";
    }
    if (!elementExists("nicesrc"))
        return "GStreamer's libnice elements are missing (gstreamer1.0-nice)";
    if (!elementExists("rtph264pay")) return "rtph264pay is missing (gstreamer1.0-plugins-good)";
    if (h264EncoderName().empty()) {
        return "no H.264 encoder (x264enc from gstreamer1.0-plugins-ugly, or openh264enc)";
    }
    return {};
}

// The viewers the encoder hands its access units to, from its streaming
// thread; the loop adds and removes them.
struct WebRtcFan {
    // The reference keeps the appsrc alive for the encoder's thread. remove drops it under the
    // mutex, together with the entry, so handOut cannot meet an entry whose appsrc is gone.
    struct Out {
        GstElement* src = nullptr;  // a reference of its own
        bool keyFrameSeen = false;
    };
    std::mutex mutex;
    std::map<std::string, Out> outs;
    ~WebRtcFan() {
        for (auto& [id, out] : outs) gst_object_unref(out.src);
    }
};

// Belongs to the loop. What other threads write (candidates, lastReport) is held by shared_ptr,
// because a signal handler may still hold it when the Viewer itself is freed.
struct WebRtcViewers::Viewer {
    explicit Viewer(asio::io_context& loop) : connectTimer(loop), gatherTimer(loop) {}
    std::string id;
    uint64_t number = 0;
    asio::ip::address peer;
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* rtc = nullptr;
    asio::steady_timer connectTimer;
    asio::steady_timer gatherTimer;
    // Set while the HTTP request is still open. Empty means answered, which is how answer keeps
    // from replying twice and remove knows whether a reply is still owed.
    std::function<void(WebRtcAnswer)> done;  // until the answer goes
    // Gathered on libnice's thread, read for the answer.
    std::shared_ptr<std::mutex> candidatesMutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::pair<unsigned, std::string>>> candidates =
        std::make_shared<std::vector<std::pair<unsigned, std::string>>>();
    bool playing = false;
    // When the viewer last sent RTCP (steady clock, ns): a viewer whose
    // reports stop has stopped taking the stream.
    std::shared_ptr<std::atomic<int64_t>> lastReport = std::make_shared<std::atomic<int64_t>>(0);
};

namespace {

// What a webrtcbin signal reaches: news goes to the loop as posted work,
// so that nothing of a viewer is touched off the loop.
struct SignalTarget {
    // One object for each signal connection, deleted by freeTarget when the closure goes. The
    // candidate list is the exception to posting: it is filled directly, under its mutex.
    asio::io_context* loop;
    std::function<void(int)> onState;  // runs on the loop
    std::function<void()> onGathered;  // runs on the loop
    std::shared_ptr<std::mutex> candidatesMutex;
    std::shared_ptr<std::vector<std::pair<unsigned, std::string>>> candidates;
};

void freeTarget(gpointer data, GClosure*) {
    delete static_cast<SignalTarget*>(data);
}

void onConnectionState(GstElement* rtc, GParamSpec*, gpointer data) {
    auto* target = static_cast<SignalTarget*>(data);
    GstWebRTCICEConnectionState state{};
    g_object_get(rtc, "ice-connection-state", &state, nullptr);
    // onState is copied into the posted work, since the target may be freed before the loop gets
    // to run it. The state is read here and not on the loop, so that quick changes arrive one by
    // one in their order.
    asio::post(*target->loop,
               [onState = target->onState, state] { onState(static_cast<int>(state)); });
}

void onGatheringState(GstElement* rtc, GParamSpec*, gpointer data) {
    auto* target = static_cast<SignalTarget*>(data);
    GstWebRTCICEGatheringState state{};
    g_object_get(rtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    asio::post(*target->loop, target->onGathered);
}

int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An atomic store is enough here: no post to the loop for each report, as watchReports only
// compares the time once a second.
void onSourceActive(GstElement*, guint, guint, gpointer data) {
    (*static_cast<std::shared_ptr<std::atomic<int64_t>>*>(data))->store(steadyNow());
}

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* target = static_cast<SignalTarget*>(data);
    std::lock_guard<std::mutex> lock(*target->candidatesMutex);
    // The string comes as "candidate:..." without the "a=" of an SDP line; answerText adds that.
    // It is copied because it belongs to the signal only for the length of the call.
    target->candidates->emplace_back(mline, candidate);
}

// The encoder's access units to every viewer that plays, the same buffer
// to each. A viewer starts at a key frame; one is asked for while any
// waits. Each viewer's appsrc is leaky: one that cannot keep up loses its
// oldest units, never holding up this thread or the others.
GstFlowReturn handOut(GstAppSink* sink, gpointer data) {
    const std::shared_ptr<WebRtcFan> fan = static_cast<std::weak_ptr<WebRtcFan>*>(data)->lock();
    // The sample is pulled even when the fan has gone, because the appsink would otherwise keep it
    // queued.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    if (!fan) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    GstBuffer* unit = gst_buffer_copy(gst_sample_get_buffer(sample));  // the memory is shared
    gst_sample_unref(sample);
    // Each viewer's pipeline stamps the unit on its own clock.
    GST_BUFFER_PTS(unit) = GST_CLOCK_TIME_NONE;
    // With no time on the unit, each viewer's appsrc (do-timestamp=true) sets its own. The encoder
    // pipeline's times would mean nothing there, as every pipeline started at a different moment.
    GST_BUFFER_DTS(unit) = GST_CLOCK_TIME_NONE;
    const bool key = !GST_BUFFER_FLAG_IS_SET(unit, GST_BUFFER_FLAG_DELTA_UNIT);
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(fan->mutex);
        for (auto& [id, out] : fan->outs) {
            // A decoder cannot start on a delta unit. A viewer that joins before the units P, P, K
            // skips both P, setting waiting each time, and gets K as its first; from there on it
            // gets everything.
            if (!out.keyFrameSeen && !key) {
                waiting = true;
                continue;
            }
            out.keyFrameSeen = true;
            // The push takes over one reference, hence a new one for each viewer; our own is
            // dropped after the loop.
            gst_app_src_push_buffer(GST_APP_SRC(out.src), gst_buffer_ref(unit));
        }
    }
    gst_buffer_unref(unit);
    // Sent after the lock is released. The event travels upstream from the appsink to the encoder,
    // asking for a key frame with its headers.
    if (waiting) {
        gst_element_send_event(GST_ELEMENT(sink), gst_video_event_new_upstream_force_key_unit(
                                                      GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    return GST_FLOW_OK;
}

void freeFanRef(gpointer data) {
    delete static_cast<std::weak_ptr<WebRtcFan>*>(data);
}

// The local description as text, with the gathered candidates written in when webrtcbin has not
// put them there itself. Empty when there is no local description, which answer turns into a 500.
std::string answerText(GstElement* rtc,
                       const std::vector<std::pair<unsigned, std::string>>& gathered) {
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(rtc, "local-description", &local, nullptr);
    if (!local) return {};
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    if (sdp.find("a=candidate:") != std::string::npos || gathered.empty()) return sdp;
    // With one bundled section every candidate belongs to the first m= line.
    std::string lines;
    for (const auto& [mline, candidate] : gathered) {
        if (mline == 0) lines += "a=" + candidate + "\r\n";
    }
    lines += "a=end-of-candidates\r\n";
    const size_t first = sdp.find("\r\nm=");
    if (first == std::string::npos) return sdp;
    // Searching from first + 2 steps over the line end just found. The lines go in at next + 2,
    // after the "\r\n" that ends the first section and before the second "m="; with a single
    // section they go at the very end.
    const size_t next = sdp.find("\r\nm=", first + 2);
    sdp.insert(next == std::string::npos ? sdp.size() : next + 2, lines);
    return sdp;
}

}  // namespace

WebRtcViewers::WebRtcViewers(asio::io_context& loop, FrameSource& frames, WebRtcSettings settings)
    : loop_(loop),
      frames_(frames),
      settings_(std::move(settings)),
      fan_(std::make_shared<WebRtcFan>()),
      reportWatch_(loop) {
    clock_.framesPerSecond = settings_.framesPerSecond;
}

WebRtcViewers::~WebRtcViewers() {
    stop();
}

// Viewers still waiting for their answer get a 503 from remove. The stopEncoder at the end does
// nothing if the last remove already stopped it.
void WebRtcViewers::stop() {
    reportWatch_.cancel();
    while (!viewers_.empty()) remove(viewers_.begin()->first, "the server stops");
    stopEncoder();
}

// Counts connected viewers only. The limits in offer go by viewers_.size() instead, which includes
// those still connecting.
size_t WebRtcViewers::playingCount() const {
    size_t playing = 0;
    for (const auto& [id, viewer] : viewers_) playing += viewer->playing ? 1 : 0;
    return playing;
}

// Called for every viewer that connects; only the first one builds anything. After a failed build
// encoder_ stays null, so the next viewer to connect tries again.
void WebRtcViewers::startEncoder() {
    if (encoder_) return;
    RtspEncoding encoding;
    encoding.framesPerSecond = settings_.framesPerSecond;
    // With h264Units set, the source's own H.264 is only parsed and passed on; otherwise raw
    // frames are encoded. Both ways end in the same byte-stream access units, so handOut need not
    // know which it is.
    const bool passed = !settings_.h264Units.empty();
    // A source's own units wait for its own next key frame: the request
    // for one stops at the appsrc.
    const std::string launch =
        (passed ? "appsrc name=src is-live=true format=time max-bytes=8000000 "
                  "leaky-type=downstream ! h264parse config-interval=-1"
                : h264EncodeLaunch(encoding, true)) +
        " ! video/x-h264,stream-format=byte-stream,alignment=au"
        " ! appsink name=out sync=false max-buffers=4 drop=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    // gst_parse_launch can return a pipeline and an error together, for a description it could
    // build only in part. That counts as a failure too, and both have to be released.
    if (!pipeline || error) {
        logAt(LogLevel::error,
              "WebRTC: the encoder cannot be built: ", error ? error->message : "unknown");
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return;
    }
    encoder_ = pipeline;
    encoderSrc_ = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_from_string(
        passed
            ? settings_.h264Units.c_str()
            : rawVideoCaps(frames_.width(), frames_.height(), settings_.framesPerSecond).c_str());
    // The caps are set before the pipeline starts to play, so that the first buffer already has
    // its format.
    g_object_set(encoderSrc_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = handOut;
    // The callback holds the fan weakly: the encoder does not keep the fan alive, and handOut
    // checks at each sample whether it still is.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<WebRtcFan>(fan_),
                               freeFanRef);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::string elements;
    for (const std::string& name : elementFactoryNames(pipeline)) elements += " " + name;
    logAt(LogLevel::debug, "WebRTC pipeline elements:", elements);
    // A fresh clock for each run of the encoder, so that no timing of an earlier run carries over.
    clock_ = FrameClock{settings_.framesPerSecond, -1};
    if (passed) {
        unitKeyFrameSeen_ = false;
        frameViewer_ = frames_.addUnitViewer([this](const EncodedUnit& unit) {
            if (encoderSrc_) pushUnit(encoderSrc_, unit, unitKeyFrameSeen_);
        });
    } else {
        frameViewer_ = frames_.addViewer([this](const VideoFrame& frame) {
            if (encoderSrc_) pushFrame(encoderSrc_, frame, clock_);
        });
    }
    // frameViewer_ holds a valid number only while this is set. The same number serves both kinds
    // of viewer, so stopEncoder chooses the matching remove call by h264Units, as here.
    feeding_ = true;
}

void WebRtcViewers::stopEncoder() {
    // The source is let go first, so that no more frames are directed at an appsrc about to be
    // released. May be called with nothing running.
    if (feeding_) {
        if (settings_.h264Units.empty()) {
            frames_.removeViewer(frameViewer_);
        } else {
            frames_.removeUnitViewer(frameViewer_);
        }
        feeding_ = false;
    }
    if (!encoder_) return;
    // Going to NULL waits for the streaming thread, which may be inside handOut and want the fan's
    // mutex. Do not call this with that mutex held.
    gst_element_set_state(encoder_, GST_STATE_NULL);
    gst_object_unref(encoderSrc_);
    gst_object_unref(encoder_);
    encoder_ = nullptr;
    encoderSrc_ = nullptr;
}

// Runs on the loop and calls done once, now or later: refusals at once, the answer when candidates
// are gathered. refuse refers to this parameter, so it is of use only until done moves into the
// viewer.
void WebRtcViewers::offer(const asio::ip::address& peer, const std::string& sdp,
                          std::function<void(WebRtcAnswer)> done) {
    auto refuse = [&done](unsigned status, std::string why) {
        done(WebRtcAnswer{status, std::move(why) + "\n", {}});
    };
    if (viewers_.size() >= settings_.maxViewers) {
        return refuse(503,
                      "too many WebRTC viewers (" + std::to_string(settings_.maxViewers) + ")");
    }
    size_t fromPeer = 0;
    // Viewers still connecting count too. With maxPerAddress at 2, an address that has one playing
    // and one connecting is refused its third.
    for (const auto& [id, viewer] : viewers_) fromPeer += viewer->peer == peer ? 1 : 0;
    if (fromPeer >= settings_.maxPerAddress) {
        return refuse(503, "too many WebRTC viewers from this address (" +
                               std::to_string(settings_.maxPerAddress) + ")");
    }
    // The message is ours to free on every refusal below, until the remote session description
    // takes it over.
    GstSDPMessage* message = nullptr;
    // The parser takes any text; an offer begins with its version and
    // offers some media.
    if (sdp.rfind("v=0", 0) != 0 ||
        gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message ||
        gst_sdp_message_medias_len(message) == 0) {
        if (message) gst_sdp_message_free(message);
        return refuse(400, "the body is not an SDP offer");
    }
    std::string id = randomId();
    if (id.empty()) {
        gst_sdp_message_free(message);
        return refuse(500, "no random name for the viewer");
    }
    int payload = 0;
    GstCaps* format = h264FormatOf(message, payload);
    if (!format) {
        gst_sdp_message_free(message);
        return refuse(406, "the offer has no H.264 constrained baseline (packetization mode 1)");
    }
    // The stream's SSRC named in the answer (a=ssrc): clients that route
    // RTP by the SSRCs signalled (werift, for one) drop an unnamed stream.
    guint32 ssrc = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc), sizeof ssrc);
    // The same number goes to the payloader below, so that the answer names the SSRC the packets
    // really carry. pt works likewise: if the browser offered its H.264 as 106, the packets are
    // sent as 106.
    gst_caps_set_simple(format, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    const std::string launch =
        "appsrc name=src is-live=true format=time do-timestamp=true max-buffers=30 "
        "leaky-type=downstream caps=video/x-h264,stream-format=byte-stream,alignment=au,"
        "profile=constrained-baseline"
        " ! rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=" +
        std::to_string(payload) + " ssrc=" + std::to_string(ssrc) +
        " ! webrtcbin name=rtc bundle-policy=max-bundle latency=0";
    // config-interval=-1 repeats the stream's parameter sets with every key frame, so a viewer can
    // begin decoding at whichever one it gets first.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (!pipeline || error) {
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        gst_caps_unref(format);
        gst_sdp_message_free(message);
        return refuse(500, "the peer connection cannot be built");
    }
    auto viewer = std::make_unique<Viewer>(loop_);
    viewer->id = id;
    viewer->number = nextNumber_++;
    viewer->peer = peer;
    viewer->pipeline = pipeline;
    // Both lookups return references of their own, which remove releases along with the pipeline.
    viewer->src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    viewer->rtc = gst_bin_get_by_name(GST_BIN(pipeline), "rtc");
    viewer->done = std::move(done);
    GstElement* rtc = viewer->rtc;

    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(rtc, "get-transceiver", 0, &transceiver);
    if (transceiver) {
        // Must come before the offer is applied, as the answer is made from these preferences.
        // Send-only, since nothing is taken from the viewer.
        g_object_set(transceiver, "codec-preferences", format, "direction",
                     GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        gst_object_unref(transceiver);
    }
    gst_caps_unref(format);
    if (!settings_.stunServer.empty()) {
        g_object_set(rtc, "stun-server", settings_.stunServer.c_str(), nullptr);
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(rtc, "ice-agent", &ice, nullptr);
    if (ice) {
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // UDP only, and binding requests as keep-alives: a peer that
            // has gone stops answering them and its connection fails.
            g_object_set(agent, "ice-tcp", FALSE, "keepalive-conncheck", TRUE, "upnp", FALSE,
                         nullptr);
            // With no address added, libnice uses those of all interfaces. The list has to be
            // complete before gathering starts, that is before the local description is set; text
            // that is no IP address is skipped.
            for (const std::string& address : settings_.localAddresses) {
                NiceAddress local;
                nice_address_init(&local);
                if (nice_address_set_from_string(&local, address.c_str())) {
                    nice_agent_add_local_address(agent, &local);
                }
            }
            g_object_unref(agent);
        }
        gst_object_unref(ice);
    }
    // Makes a new target per call, because each connection deletes its own. The callbacks carry
    // the id, not the viewer: news that arrives after remove finds nothing in the map. It reads
    // viewer by reference, so it must not be called once that has moved into viewers_.
    auto target = [this, id, &viewer]() {
        auto* t = new SignalTarget;
        t->loop = &loop_;
        std::weak_ptr<bool> alive = alive_;
        t->onState = [this, alive, id](int state) {
            if (!alive.expired()) connectionStateChanged(id, state);
        };
        t->onGathered = [this, alive, id] {
            if (!alive.expired()) gatheringDone(id);
        };
        t->candidatesMutex = viewer->candidatesMutex;
        t->candidates = viewer->candidates;
        return t;
    };
    g_signal_connect_data(rtc, "notify::ice-connection-state", G_CALLBACK(onConnectionState),
                          target(), freeTarget, GConnectFlags{});
    g_signal_connect_data(rtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState),
                          target(), freeTarget, GConnectFlags{});
    g_signal_connect_data(rtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), target(), freeTarget,
                          GConnectFlags{});
    // rtpbin tells of each RTCP report of a source; webrtcbin names its own.
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(rtc), "rtpbin")) {
        // Every compound RTCP packet carries SDES (RFC 3550); a receiver
        // report alone raises no "on-ssrc-active".
        for (const char* signal : {"on-ssrc-active", "on-ssrc-sdes"}) {
            g_signal_connect_data(
                rtpbin, signal, G_CALLBACK(onSourceActive),
                new std::shared_ptr<std::atomic<int64_t>>(viewer->lastReport),
                [](gpointer data, GClosure*) {
                    delete static_cast<std::shared_ptr<std::atomic<int64_t>>*>(data);
                },
                GConnectFlags{});
        }
        gst_object_unref(rtpbin);
    }
    // Started only after the signals are connected, so that no change of state and no candidate
    // goes unheard.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // Offer in, answer out: webrtcbin does both on its own thread, in a
    // few milliseconds; the candidates are gathered after, and awaited.
    GstWebRTCSessionDescription* remote =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    // Three steps in fixed order: apply the offer, create the answer, apply the answer, which
    // starts the gathering. Each needs a new promise, as one settles only once, and a failure
    // skips the rest. The loop waits meanwhile, at most about 3 x 5 s = 15 s.
    auto state = std::make_shared<PromiseState>();
    GstPromise* promise = newPromise(state);
    g_signal_emit_by_name(rtc, "set-remote-description", remote, promise);
    std::string problem = awaitPromise(promise, *state);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(remote);
    GstWebRTCSessionDescription* local = nullptr;
    if (problem.empty()) {
        state = std::make_shared<PromiseState>();
        promise = newPromise(state);
        g_signal_emit_by_name(rtc, "create-answer", nullptr, promise);
        const GstStructure* reply = nullptr;
        problem = awaitPromise(promise, *state, &reply);
        if (problem.empty() && reply) {
            // This takes a copy of the answer, so local outlives the promise released next and is
            // freed after the last step.
            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local,
                              nullptr);
        }
        gst_promise_unref(promise);
        if (!local && problem.empty()) problem = "no answer";
    }
    if (problem.empty()) {
        state = std::make_shared<PromiseState>();
        promise = newPromise(state);
        g_signal_emit_by_name(rtc, "set-local-description", local, promise);
        problem = awaitPromise(promise, *state);
        gst_promise_unref(promise);
    }
    if (local) gst_webrtc_session_description_free(local);
    // Moving the unique_ptr into the map leaves the Viewer where it is, so this reference stays
    // good until remove.
    Viewer& placed = *viewer;
    viewers_.emplace(id, std::move(viewer));
    if (!problem.empty()) {
        auto answerDone = std::move(placed.done);
        remove(id, "its offer could not be answered");
        answerDone(WebRtcAnswer{400, "the offer cannot be answered: " + problem + "\n", {}});
        return;
    }
    logAt(LogLevel::info, "WebRTC viewer ", peer.to_string(), " (", placed.number, ") offered (",
          viewers_.size(), viewers_.size() == 1 ? " viewer)" : " viewers)");
    // The limit covers gathering, the client's handling of the answer and the ICE checks together.
    // The handler looks the viewer up again and checks playing, since it may already be queued
    // when the viewer connects or leaves.
    placed.connectTimer.expires_after(settings_.connectTimeout);
    std::weak_ptr<bool> alive = alive_;
    placed.connectTimer.async_wait([this, alive, id](const asio::error_code& ec) {
        if (ec || alive.expired()) return;
        auto found = viewers_.find(id);
        if (found != viewers_.end() && !found->second->playing) {
            remove(id, "it did not connect in time");
        }
    });
    GstWebRTCICEGatheringState gathering{};
    g_object_get(rtc, "ice-gathering-state", &gathering, nullptr);
    // Gathering can end before the steps above return. The work that onGatheringState posted for
    // it still runs later and finds done empty.
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
        answer(placed);
        return;
    }
    // A slow STUN server must not hold back the answer: after gatherTimeout it goes out with the
    // candidates known by then.
    placed.gatherTimer.expires_after(settings_.gatherTimeout);
    placed.gatherTimer.async_wait([this, alive, id](const asio::error_code& ec) {
        if (!ec && !alive.expired()) gatheringDone(id);
    });
}

void WebRtcViewers::gatheringDone(const std::string& id) {
    auto found = viewers_.find(id);
    if (found != viewers_.end()) answer(*found->second);
}

// Reached from offer, from the gathering signal and from the gather timer; the first one answers
// and the others return at once.
void WebRtcViewers::answer(Viewer& viewer) {
    if (!viewer.done) return;
    viewer.gatherTimer.cancel();
    auto done = std::move(viewer.done);
    // A moved-from std::function need not be empty, so it is cleared explicitly: the empty state
    // is what marks the viewer as answered.
    viewer.done = nullptr;
    std::vector<std::pair<unsigned, std::string>> gathered;
    {
        // Copied under the lock, because libnice's thread may still be adding candidates when the
        // timer has cut the gathering short.
        std::lock_guard<std::mutex> lock(*viewer.candidatesMutex);
        gathered = *viewer.candidates;
    }
    const std::string sdp = answerText(viewer.rtc, gathered);
    if (sdp.empty()) {
        const std::string id = viewer.id;
        // This frees viewer, so nothing of it may be used afterwards; done was moved to a local
        // for that reason.
        remove(id, "no answer");
        done(WebRtcAnswer{500, "no answer\n", {}});
        return;
    }
    done(WebRtcAnswer{201, sdp, viewer.id});
}

// Takes the candidates a client sends after its offer, one per line. "a=candidate:1 1 UDP ..." is
// passed on without its "a="; other lines are skipped. False only when no viewer has this id.
bool WebRtcViewers::addCandidates(const std::string& id, const std::string& fragment) {
    auto found = viewers_.find(id);
    if (found == viewers_.end()) return false;
    std::istringstream lines(fragment);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("a=candidate:", 0) != 0) continue;
        // Bundled: every candidate is the first section's.
        g_signal_emit_by_name(found->second->rtc, "add-ice-candidate", 0u, line.c_str() + 2);
    }
    return true;
}

void WebRtcViewers::connectionStateChanged(const std::string& id, int state) {
    auto found = viewers_.find(id);
    if (found == viewers_.end()) return;
    Viewer& viewer = *found->second;
    switch (static_cast<GstWebRTCICEConnectionState>(state)) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
            // ICE reports connected and then often completed. Without this check the second would
            // overwrite the fan's entry, losing its reference and making the viewer wait for
            // another key frame.
            if (viewer.playing) return;
            viewer.playing = true;
            viewer.connectTimer.cancel();
            {
                std::lock_guard<std::mutex> lock(fan_->mutex);
                fan_->outs[id] = WebRtcFan::Out{GST_ELEMENT(gst_object_ref(viewer.src)), false};
            }
            // Counts from the connection: lastReport starts at 0, which the next check would take
            // for a long silence.
            viewer.lastReport->store(steadyNow());
            // Comes after the entry in the fan, so that a new encoder's first key frame already
            // finds this viewer there.
            startEncoder();
            watchReports();
            logAt(LogLevel::info, "WebRTC viewer ", viewer.peer.to_string(), " (", viewer.number,
                  ") connected");
            return;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            remove(id, "its ICE connection failed");
            return;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
            remove(id, "its ICE connection was lost");
            return;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
            remove(id, "its connection closed");
            return;
        default:
            return;
    }
}

// One timer serves all viewers and sets itself again each second while any plays; watching_ keeps
// a second viewer from starting another.
void WebRtcViewers::watchReports() {
    if (watching_) return;
    watching_ = true;
    reportWatch_.expires_after(std::chrono::seconds(1));
    std::weak_ptr<bool> alive = alive_;
    reportWatch_.async_wait([this, alive](const asio::error_code& ec) {
        if (ec || alive.expired()) return;
        watching_ = false;
        const int64_t now = steadyNow();
        const int64_t limit =
            std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.connectTimeout).count();
        // Collected first and removed afterwards, as remove erases from the map this loop walks.
        // With a connectTimeout of 10 s, a viewer last heard at 100 s goes at the first check
        // after 110 s.
        std::vector<std::string> silent;
        for (const auto& [id, viewer] : viewers_) {
            if (viewer->playing && now - viewer->lastReport->load() > limit) silent.push_back(id);
        }
        for (const std::string& id : silent)
            remove(id, "it sent no receiver report for the idle timeout");
        if (playingCount() > 0) watchReports();
    });
}

// Takes the id by value: stop passes the map's own key, which the erase below destroys while id is
// still needed. False when the viewer is already gone.
bool WebRtcViewers::remove(std::string id, const char* why) {
    auto found = viewers_.find(id);
    if (found == viewers_.end()) return false;
    std::unique_ptr<Viewer> viewer = std::move(found->second);
    viewers_.erase(found);
    {
        // Out of the fan before its pipeline stops, so the encoder's thread pushes nothing more to
        // it. The lock ends with this block, as stopping the pipelines must not happen under it.
        std::lock_guard<std::mutex> lock(fan_->mutex);
        auto out = fan_->outs.find(id);
        if (out != fan_->outs.end()) {
            gst_object_unref(out->second.src);
            fan_->outs.erase(out);
        }
    }
    viewer->connectTimer.cancel();
    viewer->gatherTimer.cancel();
    // An element has to be in NULL before its last reference goes. This also ends the viewer's
    // streaming threads and its connection.
    gst_element_set_state(viewer->pipeline, GST_STATE_NULL);
    gst_object_unref(viewer->src);
    gst_object_unref(viewer->rtc);
    gst_object_unref(viewer->pipeline);
    logAt(LogLevel::info, "WebRTC viewer ", viewer->peer.to_string(), " (", viewer->number,
          ") left: ", why, " (", viewers_.size(), viewers_.size() == 1 ? " viewer)" : " viewers)");
    if (viewer->done)
        viewer->done(WebRtcAnswer{503, std::string("the viewer ended: ") + why + "\n", {}});
    // The viewer is out of the map by now, so it is no longer counted. Viewers still connecting do
    // not keep the encoder running; it starts again when one of them connects.
    if (playingCount() == 0) stopEncoder();
    return true;
}

}  // namespace vzcamd::video
