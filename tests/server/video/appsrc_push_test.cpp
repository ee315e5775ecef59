// Frames handed to an RTSP media's appsrc in each state its pipeline passes
// through while it is prepared reach a sink that syncs to the clock, and
// on time. The media's prepare and the capture run on different threads,
// so a frame may come at any of them; the one that matters is the moment
// on the way to PLAYING when the bin has handed its clock to every element
// but not yet the base time to the source.
#include "vzcamd/video/appsrc_push.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vzcamd_test {
namespace {

using namespace std::chrono_literals;
using vzcamd::video::FrameClock;
using vzcamd::video::pushFrame;
using vzcamd::video::VideoFrame;

constexpr int RATE = 15;
constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
constexpr size_t FRAMES = 4;

// Where the first frame comes.
enum class FirstFrameAt {
    ready,        // no clock yet
    paused,       // live, so not yet running
    clockNoBase,  // the clock handed out, the base time still to come
    playing,
};

struct PushCase {
    const char* name;
    FirstFrameAt at;
};

void PrintTo(const PushCase& c, std::ostream* out) {
    *out << c.name;
}

// What the sink got: each buffer's timestamp and the running time it came at.
struct SinkLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<GstClockTime> stamps;
    std::vector<GstClockTime> arrivals;
};

void onHandoff(GstElement* sink, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* log = static_cast<SinkLog*>(data);
    GstClock* clock = gst_element_get_clock(sink);
    const GstClockTime arrival =
        clock ? gst_clock_get_time(clock) - gst_element_get_base_time(sink) : GST_CLOCK_TIME_NONE;
    if (clock) gst_object_unref(clock);
    std::lock_guard lock(log->mutex);
    log->stamps.push_back(GST_BUFFER_PTS(buffer));
    log->arrivals.push_back(arrival);
    log->changed.notify_all();
}

VideoFrame grayFrame() {
    auto buffer = std::make_shared<vzcamd::FrameBuffer>();
    buffer->capacity = buffer->size = static_cast<size_t>(WIDTH) * HEIGHT * 3;
    buffer->bytes = std::make_unique<uint8_t[]>(buffer->size);
    VideoFrame frame;
    frame.pixels = buffer;
    frame.width = WIDTH;
    frame.height = HEIGHT;
    return frame;
}

class AppsrcPush : public ::testing::TestWithParam<PushCase> {
  protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(AppsrcPush, EveryFrameReachesASyncingSinkOnTime) {
    // The appsrc as the RTSP media has it, into a sink that waits for each
    // buffer's time as the media's network sinks do.
    const std::string launch =
        "appsrc name=src is-live=true format=time max-buffers=2 "
        "leaky-type=downstream caps=video/x-raw,format=BGR,width=" +
        std::to_string(WIDTH) + ",height=" + std::to_string(HEIGHT) +
        ",framerate=" + std::to_string(RATE) +
        "/1 ! fakesink name=sink sync=true signal-handoffs=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    SinkLog log;
    g_signal_connect(sink, "handoff", G_CALLBACK(onHandoff), &log);
    GstClock* systemClock = gst_system_clock_obtain();
    // The system clock counts from boot: a frame stamped with its whole age
    // is minutes or more ahead of any running time.
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), systemClock);

    FrameClock clock;
    clock.framesPerSecond = RATE;
    const VideoFrame frame = grayFrame();
    const FirstFrameAt at = GetParam().at;
    gst_element_set_state(pipeline, GST_STATE_READY);
    if (at != FirstFrameAt::ready) {
        EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
    }
    if (at == FirstFrameAt::clockNoBase) {
        // What a bin does first on its way to PLAYING: the clock to every
        // child, the base times only as it reaches each one.
        gst_element_set_clock(pipeline, systemClock);
    }
    if (at != FirstFrameAt::playing) pushFrame(appsrc, frame, clock);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The sink may still wait for its first buffer; the source plays.
    gst_element_get_state(appsrc, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    for (size_t i = at == FirstFrameAt::playing ? 0 : 1; i < FRAMES; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / RATE));
        pushFrame(appsrc, frame, clock);
    }

    std::unique_lock lock(log.mutex);
    log.changed.wait_for(lock, 3s, [&log] { return log.stamps.size() >= FRAMES - 1; });
    // The first frame may be dropped when it comes before the appsrc plays.
    ASSERT_GE(log.stamps.size(), FRAMES - 1) << "frames held back by their timestamps";
    for (size_t i = 0; i < log.stamps.size(); ++i) {
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(log.stamps[i])) << "buffer " << i;
        EXPECT_LT(log.stamps[i], log.arrivals[i] + GST_SECOND)
            << "buffer " << i << " stamped ahead of the running time";
        if (i > 0) {
            EXPECT_GE(log.stamps[i], log.stamps[i - 1]) << "buffer " << i;
        }
    }
    lock.unlock();

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(systemClock);
    gst_object_unref(sink);
    gst_object_unref(appsrc);
    gst_object_unref(pipeline);
}

INSTANTIATE_TEST_SUITE_P(States, AppsrcPush,
                         ::testing::Values(PushCase{"Ready", FirstFrameAt::ready},
                                           PushCase{"Paused", FirstFrameAt::paused},
                                           PushCase{"ClockWithoutBaseTime",
                                                    FirstFrameAt::clockNoBase},
                                           PushCase{"Playing", FirstFrameAt::playing}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vzcamd_test
