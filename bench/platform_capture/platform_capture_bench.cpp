// The capture device's frame cost against a memcpy of the same bytes in the
// same run: the synthetic scene with the simulated camera in view (1:1 and
// zoomed), the moving test pattern, and a GStreamer test source.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/vcc1_driver.h"
#include "devices/video_device.h"
#include "sim/in_process_sim.h"

namespace vz::devices {
namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr size_t FRAME_BYTES = WIDTH * HEIGHT * 3;

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(FRAME_BYTES, 1), to(FRAME_BYTES);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME_BYTES));
}

// Seconds per memcpy of one frame, measured now, for the ratio counters.
double memcpySeconds() {
    std::vector<uint8_t> from(FRAME_BYTES, 1), to(FRAME_BYTES);
    constexpr int ROUNDS = 500;
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        std::memcpy(to.data(), from.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() / ROUNDS;
}

// Opens device 0 on the source, sets 640 x 480 x 24 and captures frames.
// The device is opened below the library, which would offer it the
// simulated camera, so the offer is made here.
void captureFrames(benchmark::State& state, const char* source) {
    vz::sim::registerInProcessSim();
    setenv("VZCAM_VIDEO", source, 1);
    VideoDriver v = defaultVideoDriver();
    uint16_t handle = 0;
    if (v.videoOpen(&handle, 0, VIDEO_IN) != 0) {
        state.SkipWithError("videoOpen failed");
        return;
    }
    BITMAPINFOHEADER h{40, WIDTH, HEIGHT, 1, 24, BI_RGB, FRAME_BYTES, 0, 0, 0, 0};
    v.videoConfigure(handle, DVM_FORMAT, VIDEO_CONFIGURE_SET, nullptr, &h, sizeof h, nullptr, 0);
    std::vector<uint8_t> frame(FRAME_BYTES);
    VIDEOHDR hdr{};
    hdr.lpData = frame.data();
    hdr.dwBufferLength = FRAME_BYTES;
    const double baseline = memcpySeconds();
    const auto begun = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (v.videoFrame(handle, &hdr) != 0) {
            state.SkipWithError("videoFrame failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    const double perFrame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() /
        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["x_memcpy"] = perFrame / baseline;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME_BYTES));
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    v.videoClose(handle);
}

void BM_SimCameraView(benchmark::State& state) {
    vz::sim::registerInProcessSim();
    setenv("VZCAM_COM1", "sim", 1);
    Vcc1Driver camera = serialVcc1Driver();
    camera.VCC1OPEN(0);
    camera.VCC1SETZOOMPOS(static_cast<int16_t>(state.range(0)));
    // Let the zoom arrive before measuring.
    for (int i = 0; i < 400 && (camera.VCC1GETSTATUS() & 0x0080); ++i) usleep(10000);
    captureFrames(state, "sim");
    camera.VCC1CLOSE();
}

void BM_SimTestPattern(benchmark::State& state) {
    captureFrames(state, "sim");
}

void BM_GstVideoTestSrc(benchmark::State& state) {
    captureFrames(state, "gst:videotestsrc is-live=false");
}

BENCHMARK(BM_MemcpyFrame);
BENCHMARK(BM_SimCameraView)->Arg(0)->Arg(128);
BENCHMARK(BM_SimTestPattern);
BENCHMARK(BM_GstVideoTestSrc)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace vz::devices

BENCHMARK_MAIN();
