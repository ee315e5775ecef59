// Costs of the local back end, each against a baseline measured in the same
// run: a motion request (VZSETCAMERAPOS) against a plain VZGETCAMERAOPT, and
// a 640 x 480 x 24 capture from the capture device with an unchanged format
// against a memcpy of the same 921,600 bytes. The ratios are printed after
// the table.
//
// The camera is the one behind VZCAM_COM1 (set to "sim", the built-in
// simulated camera, unless the environment names another); when that link
// cannot be opened, a driver that answers 0 to everything stands in, and the
// output says so. The capture device is the one VZCAM_VIDEO chooses ("sim"
// by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/vcc1_driver.h"
#include "devices/video_device.h"
#include "include/vzcam.h"

namespace {

int16_t answerZero() {
    return 0;
}
int16_t answerZeroTo(int16_t) {
    return 0;
}

vz::devices::Vcc1Driver quietDriver() {
    using F0 = int16_t (*)();
    using F1 = int16_t (*)(int16_t);
    vz::devices::Vcc1Driver d;
    // Every member is a pointer to a function of no argument or of one.
    F0* noArg[] = {
        &d.VCC1CLOSE,       &d.VCC1INIT2,     &d.VCC1GETSTATUS, &d.VCC1GETPANPOS, &d.VCC1GETTILTPOS,
        &d.VCC1GETZOOMPOS,  &d.VCC1SHUTPRO,   &d.VCC1SHUT60,    &d.VCC1SHUT100,   &d.VCC1FOCUSAF,
        &d.VCC1FOCUSMANUAL, &d.VCC1FOCUSNEAR, &d.VCC1FOCUSFAR,  &d.VCC1HOSEION,   &d.VCC1HOSEIOFF,
        &d.VCC1WHITENORMAL, &d.VCC1WHITELOCK, &d.VCC1RESET,     &d.VCC1HOME,      &d.VCC1PANRIGHT,
        &d.VCC1PANLEFT,     &d.VCC1TILTUP,    &d.VCC1TILTDOWN,  &d.VCC1STOP,      &d.VCC1ZOOMWIDE,
        &d.VCC1ZOOMTELE,    &d.VCC1ZOOMSTOP,  &d.VCC1POWERON,   &d.VCC1POWEROFF};
    for (F0* f : noArg) *f = answerZero;
    F1* oneArg[] = {&d.VCC1OPEN,       &d.VCC1SETPANPOS,   &d.VCC1SETTILTPOS,
                    &d.VCC1SETZOOMPOS, &d.VCC1SETPANSPEED, &d.VCC1SETTILTSPEED};
    for (F1* f : oneArg) *f = answerZeroTo;
    return d;
}

uint32_t videoOpenQuietly(uint16_t* handle, uint32_t, uint32_t) {
    *handle = 1;
    return 0;
}
uint32_t videoCloseQuietly(uint16_t) {
    return 0;
}

const char* cameraInUse = "";
vz::devices::Vcc1Driver realDriver;
vz::devices::VideoDriver realVideo;

// A handle on the camera link: the configured camera and capture device,
// else quiet stand-ins for both (a local handle always holds the capture
// device). closeCamera puts the real tables back.
int16_t openCamera() {
    int16_t handle = -1;
    realDriver = vz::devices::vcc1;
    realVideo = vz::devices::video;
    if (VZOPEN("COM1", nullptr, 0, &handle) == VZERR_OK) {
        cameraInUse = std::getenv("VZCAM_COM1");
        return handle;
    }
    vz::devices::vcc1 = quietDriver();
    vz::devices::video.videoOpen = videoOpenQuietly;
    vz::devices::video.videoClose = videoCloseQuietly;
    cameraInUse = "stand-in driver answering 0, stand-in capture device";
    if (VZOPEN("COM1", nullptr, 0, &handle) == VZERR_OK) return handle;
    return -1;
}

void closeCamera(int16_t handle) {
    VZCLOSE(handle);
    vz::devices::vcc1 = realDriver;
    vz::devices::video = realVideo;
}

void BM_GetCameraOpt(benchmark::State& state) {
    const int16_t h = openCamera();
    if (h < 0) {
        state.SkipWithError("no local handle");
        return;
    }
    CameraOptions options;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VZGETCAMERAOPT(h, &options));
        benchmark::ClobberMemory();
    }
    closeCamera(h);
}
BENCHMARK(BM_GetCameraOpt);

void BM_SetCameraPos(benchmark::State& state) {
    const int16_t h = openCamera();
    if (h < 0) {
        state.SkipWithError("no local handle");
        return;
    }
    CameraPosition targets[2] = {{-100, -50, 20}, {100, 50, 60}};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VZSETCAMERAPOS(h, &targets[i]));
        i ^= 1;
    }
    closeCamera(h);
}
BENCHMARK(BM_SetCameraPos);

constexpr size_t FRAME_BYTES = 640 * 480 * 3;

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(FRAME_BYTES, 0x5A), to(FRAME_BYTES);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), FRAME_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME_BYTES));
}
BENCHMARK(BM_MemcpyFrame);

// Captures 640 x 480 x 24 frames from the capture device that VZCAM_VIDEO
// names, or from the given source when one is passed.
void captureFrames(benchmark::State& state, const char* source) {
    std::string saved;
    const char* before = std::getenv("VZCAM_VIDEO");
    if (before != nullptr) saved = before;
    if (source != nullptr) setenv("VZCAM_VIDEO", source, 1);
    int16_t h = -1;
    const int16_t opened = VZOPEN(nullptr, nullptr, 0, &h);
    if (source != nullptr) {
        if (before != nullptr) {
            setenv("VZCAM_VIDEO", saved.c_str(), 1);
        } else {
            unsetenv("VZCAM_VIDEO");
        }
    }
    if (opened != VZERR_OK) {
        state.SkipWithError("the capture device does not open (VZCAM_VIDEO)");
        return;
    }
    std::vector<uint8_t> frame(FRAME_BYTES);
    const CaptureFormat format{15, 2, 0, 0};
    // The first capture sets the format; the measured ones find it cached.
    if (VZCAPTUREVIDEO(h, &format, frame.data()) != VZERR_OK) {
        state.SkipWithError("the capture device delivers no frame");
        VZCLOSE(h);
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VZCAPTUREVIDEO(h, &format, frame.data()));
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    VZCLOSE(h);
}

void BM_Capture640x480x24(benchmark::State& state) {
    captureFrames(state, nullptr);
}
BENCHMARK(BM_Capture640x480x24)->UseRealTime();

void BM_CaptureGstVideotestsrc(benchmark::State& state) {
    captureFrames(state, "gst:videotestsrc");
}
BENCHMARK(BM_CaptureGstVideotestsrc)->UseRealTime();

// Prints each measured call against its baseline once the table is done.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                realTimeNs[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ncamera: %s; video: %s\n", cameraInUse,
                    std::getenv("VZCAM_VIDEO") ? std::getenv("VZCAM_VIDEO") : "sim (default)");
        ratio("BM_SetCameraPos", "BM_GetCameraOpt");
        ratio("BM_Capture640x480x24/real_time", "BM_MemcpyFrame");
        ratio("BM_CaptureGstVideotestsrc/real_time", "BM_MemcpyFrame");
    }

  private:
    void ratio(const std::string& measured, const std::string& baseline) {
        auto m = realTimeNs.find(measured), b = realTimeNs.find(baseline);
        if (m == realTimeNs.end() || b == realTimeNs.end() || b->second <= 0) {
            std::printf("%s / %s: not measured\n", measured.c_str(), baseline.c_str());
            return;
        }
        std::printf("%s / %s = %.2f\n", measured.c_str(), baseline.c_str(), m->second / b->second);
    }
    std::map<std::string, double> realTimeNs;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("VZCAM_COM1", "sim", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
