#include "vzcamd/video/gst_frame_source.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "vzcamd/logging.h"
#include "vzcamd/video/rtsp_pipelines.h"

namespace vzcamd::video {

namespace {

constexpr auto START_LIMIT = std::chrono::seconds(10);
constexpr int DEFAULT_RATE = 15;
// Decoded frames on their way to the loop at once; more are dropped, so
// that a busy loop costs frames, never memory.
constexpr int FRAMES_IN_FLIGHT = 2;

bool allStructuresNamed(const GstCaps* caps, const char* name) {
    if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        if (!gst_structure_has_name(gst_caps_get_structure(caps, i), name)) return false;
    }
    return true;
}

}  // namespace

SourceCoding codingOfDescription(const std::string& description, std::string* why) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    // An element after it, since a description may end in caps, which
    // filter a link and need one.
    const std::string probe = description + " ! identity";
    GstElement* bin = gst_parse_bin_from_description(probe.c_str(), TRUE, &error);
    if (error) {
        if (why) *why = error->message;
        g_error_free(error);
    }
    if (!bin) return SourceCoding::raw;
    gst_object_ref_sink(bin);
    SourceCoding coding = SourceCoding::raw;
    if (GstPad* pad = gst_element_get_static_pad(bin, "src")) {
        GstCaps* caps = gst_pad_query_caps(pad, nullptr);
        if (allStructuresNamed(caps, "video/x-h264")) {
            coding = SourceCoding::h264;
        } else if (allStructuresNamed(caps, "image/jpeg")) {
            coding = SourceCoding::jpeg;
        }
        if (caps) gst_caps_unref(caps);
        gst_object_unref(pad);
    }
    gst_object_unref(bin);
    return coding;
}

std::string libraryChannelSource(const std::string& channel) {
    // Black pictures only once no frame has come for 5 s: a slow camera's
    // frames are repeated rather than blacked out between them.
    return "gst:intervideosrc timeout=5000000000 channel=" + channel;
}

struct GstFrameSource::Parts {
    asio::io_context* loop = nullptr;
    GstFrameSource* owner = nullptr;  // read on the loop alone, while alive
    std::shared_ptr<bool> alive;
    GstElement* pipeline = nullptr;
    GstElement* valve = nullptr;
    GstElement* decodeInput = nullptr;  // an encoded source's: its units go in
    GstElement* decoder = nullptr;
    FramePool pool{4};
    FramePool unitPool{8};
    std::atomic<bool> framesWanted{false};
    std::atomic<bool> unitsWanted{false};
    std::atomic<int> framesInFlight{0};
    uint64_t frameSequence = 0;  // streaming thread of the frames' sink
    uint64_t unitSequence = 0;   // streaming thread of the units' sink
    int width = 0;               // of the delivered frames
    int height = 0;

    // Filled on GStreamer's threads while the pipeline starts.
    std::mutex mutex;
    std::condition_variable changed;
    GstCaps* rawCaps = nullptr;   // guarded by mutex
    GstCaps* unitCaps = nullptr;  // guarded by mutex
    bool framesFlowing = false;   // guarded by mutex: a decoded frame went by
    std::string error;            // guarded by mutex
    bool errorLogged = false;     // guarded by mutex

    ~Parts() {
        if (pipeline) {
            // Joins the streaming threads: nothing is posted after this.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (valve) gst_object_unref(valve);
        if (decodeInput) gst_object_unref(decodeInput);
        if (decoder) gst_object_unref(decoder);
        if (rawCaps) gst_caps_unref(rawCaps);
        if (unitCaps) gst_caps_unref(unitCaps);
    }

    template <typename Work>
    void post(Work work) {
        asio::post(*loop, [alive = alive, owner = owner, work = std::move(work)]() mutable {
            if (*alive) work(*owner);
        });
    }
};

namespace {

using Parts = GstFrameSource::Parts;

GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        std::lock_guard lock(parts->mutex);
        // The decoder's failure leaves the units passed on as they were;
        // the start tells that the pictures do not decode.
        if (parts->decodeInput && parts->decoder &&
            (GST_MESSAGE_SRC(message) == GST_OBJECT(parts->decoder) ||
             gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(parts->decoder)))) {
            logAt(LogLevel::debug, "video source decoder failed: ", text);
            return GST_BUS_DROP;
        }
        if (parts->error.empty()) parts->error = text;
        if (!parts->errorLogged && parts->rawCaps) {
            logAt(LogLevel::warn, "video source failed: ", text);
            parts->errorLogged = true;
        }
        parts->changed.notify_all();
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        std::lock_guard lock(parts->mutex);
        if (parts->error.empty()) parts->error = "the stream ended";
        parts->changed.notify_all();
    }
    // Nobody pops the bus: every message is dropped here.
    return GST_BUS_DROP;
}

GstPadProbeReturn capsSeen(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    auto* slot = static_cast<std::pair<Parts*, GstCaps**>*>(data);
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    std::lock_guard lock(slot->first->mutex);
    // The latest: a parser announces the size only once it has read it.
    if (caps) {
        if (*slot->second) gst_caps_unref(*slot->second);
        *slot->second = gst_caps_ref(caps);
    }
    slot->first->changed.notify_all();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn firstFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    std::lock_guard lock(parts->mutex);
    parts->framesFlowing = true;
    parts->changed.notify_all();
    return GST_PAD_PROBE_REMOVE;
}

// Until a decoded frame has gone by, the library's channel would hand its
// captures black pictures: the camera opens only after that.
void watchFirstFrame(GstElement* pipeline, Parts& parts) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "vzcamd_channel");
    if (!element) element = gst_bin_get_by_name(GST_BIN(pipeline), "vzcamd_raw_tee");
    if (!element) return;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, firstFrame, &parts, nullptr);
    gst_object_unref(pad);
    gst_object_unref(element);
}

void watchCaps(GstElement* pipeline, const char* name, Parts& parts, GstCaps** slot) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (!element) return;
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, capsSeen,
                      new std::pair<Parts*, GstCaps**>(&parts, slot),
                      [](gpointer p) { delete static_cast<std::pair<Parts*, GstCaps**>*>(p); });
    gst_object_unref(pad);
    gst_object_unref(element);
}

GstFlowReturn frameReady(GstAppSink* sink, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    if (!parts->framesWanted || parts->framesInFlight >= FRAMES_IN_FLIGHT) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoFrame mapped;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_WIDTH(&info) != parts->width ||
        GST_VIDEO_INFO_HEIGHT(&info) != parts->height ||
        !gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const size_t rowBytes = static_cast<size_t>(parts->width) * 3;
    std::shared_ptr<FrameBuffer> pixels = parts->pool.take(rowBytes * parts->height);
    const auto* from = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
    for (int row = 0; row < parts->height; ++row) {
        std::memcpy(pixels->data() + static_cast<size_t>(row) * rowBytes,
                    from + static_cast<ptrdiff_t>(row) * stride, rowBytes);
    }
    gst_video_frame_unmap(&mapped);
    gst_sample_unref(sample);
    VideoFrame frame;
    frame.pixels = std::move(pixels);
    frame.width = parts->width;
    frame.height = parts->height;
    frame.sequence = ++parts->frameSequence;
    frame.capturedAt = std::chrono::steady_clock::now();
    ++parts->framesInFlight;
    parts->post([frame, parts](GstFrameSource& source) {
        --parts->framesInFlight;
        source.deliverFrameOnLoop(frame);
    });
    return GST_FLOW_OK;
}

GstFlowReturn unitReady(GstAppSink* sink, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    // Whatever the decoder answers (it may have stopped), the units go on.
    // Stamped again as they go in: the decoder's input starts at zero, and
    // an encoder's own times may lie hours ahead of that.
    if (GstBuffer* given = gst_sample_get_buffer(sample); parts->decodeInput && given) {
        GstBuffer* copy = gst_buffer_copy(given);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        GstSample* restamped = gst_sample_new(copy, gst_sample_get_caps(sample), nullptr, nullptr);
        gst_buffer_unref(copy);
        gst_app_src_push_sample(GST_APP_SRC(parts->decodeInput), restamped);
        gst_sample_unref(restamped);
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!parts->unitsWanted || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    std::shared_ptr<FrameBuffer> bytes = parts->unitPool.take(map.size);
    std::memcpy(bytes->data(), map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    EncodedUnit unit;
    unit.keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    unit.bytes = std::move(bytes);
    unit.sequence = ++parts->unitSequence;
    gst_sample_unref(sample);
    parts->post([unit](GstFrameSource& source) { source.deliverUnitOnLoop(unit); });
    return GST_FLOW_OK;
}

void connectSink(GstElement* pipeline, const char* name, Parts& parts,
                 GstFlowReturn (*ready)(GstAppSink*, gpointer)) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (!sink) return;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = ready;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &parts, nullptr);
    gst_object_unref(sink);
}

// The whole pipeline: the description, its units handed on when it gives
// them encoded, decoding when needed, and the decoded frames to the
// library's channel and, through a valve open while someone wants them, to
// vzcamd's own consumers at the asked size and rate.
// The decoder of an encoded source is fed from the passed-on units through
// a source of its own rather than a branch of theirs: a branch would let the
// decoder hold them up, by narrowing their caps to what it takes, by
// stalling, or by the error of a picture it cannot read, and the units
// matter more. A decoder that falls behind loses units. The sinks of both
// chains play without waiting for a first buffer: the decoder's chain gets
// none before the units' chain plays.
const std::string DECODE_INPUT =
    "appsrc name=vzcamd_decode is-live=true format=time do-timestamp=true block=false "
    "max-buffers=60 max-bytes=0 max-time=0 leaky-type=downstream";

std::string launchFor(const GstFrameSourceSettings& s, SourceCoding coding, bool passOn) {
    // Paced at the head: the queues below leak rather than hold a slow
    // branch up, so a source that is not live would otherwise run as fast
    // as it can, its timestamps far ahead of the clock.
    std::string launch = s.description + " ! identity sync=true";
    if (passOn && coding == SourceCoding::h264) {
        launch +=
            " ! h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au"
            " ! tee name=vzcamd_units_tee"
            " vzcamd_units_tee. ! queue ! appsink name=vzcamd_units sync=false async=false " +
            DECODE_INPUT;
    } else if (passOn && coding == SourceCoding::jpeg) {
        launch +=
            " ! jpegparse ! tee name=vzcamd_units_tee"
            " vzcamd_units_tee. ! queue ! appsink name=vzcamd_units sync=false async=false " +
            DECODE_INPUT;
    }
    if (coding != SourceCoding::raw) launch += " ! decodebin name=vzcamd_decoder";
    launch += " ! videoconvert ! tee name=vzcamd_raw_tee";
    if (!s.libraryChannel.empty()) {
        launch +=
            " vzcamd_raw_tee. ! queue leaky=downstream max-size-buffers=2"
            " ! intervideosink name=vzcamd_channel async=false channel=" +
            s.libraryChannel;
    }
    std::string caps = "video/x-raw,format=BGR";
    if (s.width > 0 && s.height > 0) {
        caps += ",width=" + std::to_string(s.width) + ",height=" + std::to_string(s.height) +
                ",pixel-aspect-ratio=1/1";
    }
    launch +=
        " vzcamd_raw_tee. ! queue leaky=downstream max-size-buffers=2"
        " ! valve name=vzcamd_valve drop=true ! videoscale";
    if (s.framesPerSecond > 0) {
        launch += " ! videorate";
        caps += ",framerate=" + std::to_string(s.framesPerSecond) + "/1";
    }
    // Not waiting for a first frame: while the valve is shut it gets none.
    launch += " ! " + caps +
              " ! appsink name=vzcamd_frames sync=false async=false max-buffers=1 drop=true";
    return launch;
}

std::string capsText(GstCaps* caps) {
    gchar* text = gst_caps_to_string(caps);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

}  // namespace

namespace {

bool capsHaveSize(GstCaps* caps) {
    int width = 0;
    return caps && gst_caps_get_size(caps) > 0 &&
           gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width) && width > 0;
}

// Waits for the pipeline's first decoded frame, and for an encoded source
// first for its units with their size. An encoded source whose frames do
// not decode (no decoder takes them) still passes its units on: true when
// decoded frames flow, false when only the units do; why filled when
// neither comes in time or the pipeline fails.
bool waitUntilPlaying(Parts& parts, bool withUnits, std::string& why) {
    std::unique_lock lock(parts.mutex);
    auto failed = [&] { return !parts.error.empty(); };
    if (withUnits && !parts.changed.wait_for(lock, START_LIMIT, [&] {
            return failed() || capsHaveSize(parts.unitCaps);
        })) {
        why = "no picture within 10 s";
        return false;
    }
    const bool decoded = parts.changed.wait_for(
        lock, START_LIMIT, [&] { return failed() || (parts.rawCaps && parts.framesFlowing); });
    if (failed()) {
        why = parts.error;
        return false;
    }
    if (decoded) return true;
    if (!withUnits) why = "no picture within 10 s";
    return false;
}

}  // namespace

GstFrameSource::~GstFrameSource() {
    parts_.reset();
    *alive_ = false;
}

std::unique_ptr<GstFrameSource> GstFrameSource::start(asio::io_context& loop,
                                                      GstFrameSourceSettings settings,
                                                      std::string& why) {
    gst_init(nullptr, nullptr);
    const SourceCoding coding = codingOfDescription(settings.description, &why);
    if (!why.empty()) return nullptr;
    // Units are passed on only as they come: a new size or rate takes
    // encoding again.
    const bool passOn = settings.width == 0 && settings.framesPerSecond == 0;
    std::unique_ptr<GstFrameSource> source(new GstFrameSource());
    source->parts_ = std::make_unique<Parts>();
    Parts& parts = *source->parts_;
    parts.loop = &loop;
    parts.owner = source.get();
    parts.alive = source->alive_;
    const std::string launch = launchFor(settings, coding, passOn);
    GError* error = nullptr;
    parts.pipeline =
        gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (error) {
        why = error->message;
        g_error_free(error);
        return nullptr;
    }
    if (!parts.pipeline) {
        why = "the pipeline cannot be built";
        return nullptr;
    }
    gst_object_ref_sink(parts.pipeline);
    GstBus* bus = gst_element_get_bus(parts.pipeline);
    gst_bus_set_sync_handler(bus, busMessage, &parts, nullptr);
    gst_object_unref(bus);
    parts.valve = gst_bin_get_by_name(GST_BIN(parts.pipeline), "vzcamd_valve");
    parts.decodeInput = gst_bin_get_by_name(GST_BIN(parts.pipeline), "vzcamd_decode");
    parts.decoder = gst_bin_get_by_name(GST_BIN(parts.pipeline), "vzcamd_decoder");
    watchCaps(parts.pipeline, "vzcamd_raw_tee", parts, &parts.rawCaps);
    watchFirstFrame(parts.pipeline, parts);
    const bool withUnits = passOn && coding != SourceCoding::raw;
    if (withUnits) watchCaps(parts.pipeline, "vzcamd_units_tee", parts, &parts.unitCaps);
    connectSink(parts.pipeline, "vzcamd_frames", parts, frameReady);
    connectSink(parts.pipeline, "vzcamd_units", parts, unitReady);
    logAt(LogLevel::debug, "video source pipeline: ", launch);
    if (gst_element_set_state(parts.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard lock(parts.mutex);
        why = parts.error.empty() ? "the pipeline does not start" : parts.error;
        return nullptr;
    }
    const bool withRawFrames = waitUntilPlaying(parts, withUnits, why);
    if (!why.empty()) return nullptr;
    GstVideoInfo info;
    GstCaps* sized = withRawFrames ? parts.rawCaps : parts.unitCaps;
    if (!gst_video_info_from_caps(&info, sized) || GST_VIDEO_INFO_WIDTH(&info) <= 0) {
        why = "the picture has no size: " + capsText(sized);
        return nullptr;
    }
    source->width_ = settings.width > 0 ? settings.width : GST_VIDEO_INFO_WIDTH(&info);
    source->height_ = settings.height > 0 ? settings.height : GST_VIDEO_INFO_HEIGHT(&info);
    int rate = settings.framesPerSecond;
    if (rate == 0 && GST_VIDEO_INFO_FPS_D(&info) > 0) {
        rate = (GST_VIDEO_INFO_FPS_N(&info) + GST_VIDEO_INFO_FPS_D(&info) / 2) /
               GST_VIDEO_INFO_FPS_D(&info);
    }
    source->framesPerSecond_ = rate > 0 ? std::min(rate, 120) : DEFAULT_RATE;
    parts.width = source->width_;
    parts.height = source->height_;
    if (!withRawFrames) {
        logAt(LogLevel::warn,
              "video source: its pictures do not decode; they are passed on as "
              "they come, but snapshots, the sub stream and the library's "
              "captures have none");
    }
    if (withUnits) {
        source->passedOn_ = coding;
        source->unitCaps_ = capsText(parts.unitCaps);
    }
    return source;
}

std::vector<std::string> GstFrameSource::elementNames() const {
    return elementFactoryNames(parts_->pipeline);
}

void GstFrameSource::updateWanted() {
    const bool frames = !viewers_.empty() || !waitingForNext_.empty();
    if (parts_->framesWanted.exchange(frames) != frames) {
        g_object_set(parts_->valve, "drop", frames ? FALSE : TRUE, nullptr);
    }
    parts_->unitsWanted = !unitViewers_.empty();
}

FrameSource::ViewerId GstFrameSource::addViewer(Consumer consumer) {
    const ViewerId id = nextViewerId_++;
    viewers_.emplace(id, std::move(consumer));
    updateWanted();
    return id;
}

void GstFrameSource::removeViewer(ViewerId id) {
    viewers_.erase(id);
    updateWanted();
}

void GstFrameSource::nextFrame(Consumer consumer, RowOrder) {
    waitingForNext_.push_back(std::move(consumer));
    updateWanted();
}

FrameSource::ViewerId GstFrameSource::addUnitViewer(UnitConsumer consumer) {
    if (passedOn_ == SourceCoding::raw) return 0;
    const ViewerId id = nextViewerId_++;
    unitViewers_.emplace(id, std::move(consumer));
    updateWanted();
    return id;
}

void GstFrameSource::removeUnitViewer(ViewerId id) {
    unitViewers_.erase(id);
    updateWanted();
}

void GstFrameSource::deliverFrameOnLoop(const VideoFrame& frame) {
    std::vector<Consumer> once = std::move(waitingForNext_);
    waitingForNext_.clear();
    for (Consumer& c : once) c(frame);
    // A viewer may remove itself, or others, while it is called.
    std::vector<ViewerId> ids;
    for (const auto& [id, consumer] : viewers_) ids.push_back(id);
    for (ViewerId id : ids) {
        if (auto it = viewers_.find(id); it != viewers_.end()) it->second(frame);
    }
    updateWanted();
}

void GstFrameSource::deliverUnitOnLoop(const EncodedUnit& unit) {
    std::vector<ViewerId> ids;
    for (const auto& [id, consumer] : unitViewers_) ids.push_back(id);
    for (ViewerId id : ids) {
        if (auto it = unitViewers_.find(id); it != unitViewers_.end()) it->second(unit);
    }
}

}  // namespace vzcamd::video
