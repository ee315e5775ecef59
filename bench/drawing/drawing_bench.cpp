// VZDRAW of a 640 x 480 frame at each depth against a memcpy of the bytes it
// writes (the 921,600-byte canvas), measured in the same run; drawing
// through a palette other than the gray ramp (which VZDRAW never uses, but
// StretchDIBits takes); and VzDCSavePNG against libpng writing the same
// buffer itself.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "platform/gdi.h"
#include "platform/library_lock.h"
#include "platform/pixel_rows.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int16_t SIZE_640X480 = 15;
constexpr size_t CANVAS_BYTES = size_t{WIDTH} * HEIGHT * 3;

std::vector<uint8_t> randomBytes(size_t n) {
    std::mt19937 random(1);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Seconds per memcpy of the canvas bytes, measured now.
double memcpySeconds() {
    std::vector<uint8_t> from(CANVAS_BYTES, 1), to(CANVAS_BYTES);
    constexpr int ROUNDS = 500;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto begun = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i) {
            std::memcpy(to.data(), from.data(), CANVAS_BYTES);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        best = std::min(best, s / ROUNDS);
    }
    return best;
}

void BM_MemcpyCanvas(benchmark::State& state) {
    std::vector<uint8_t> from(CANVAS_BYTES, 1), to(CANVAS_BYTES);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), CANVAS_BYTES);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CANVAS_BYTES));
}

// The ratio counter against a memcpy measured right after the benchmark's
// own loop, so that both see the same machine.
void setRatio(benchmark::State& state, const std::chrono::steady_clock::time_point& begun) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() /
        static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = seconds / memcpySeconds();
    state.SetLabel(vz::platform::pixelRowKernels().name);
}

void BM_Draw(benchmark::State& state) {
    const auto depthIndex = static_cast<int16_t>(state.range(0));
    const std::vector<uint8_t> frame =
        randomBytes(static_cast<size_t>(VZ_FRAME_BYTES(SIZE_640X480, depthIndex)));
    HDC dc = VzCreateMemoryDC(WIDTH, HEIGHT);
    const CaptureFormat format{SIZE_640X480, depthIndex, 0, 0};
    const auto begun = std::chrono::steady_clock::now();
    for (auto _ : state) {
        VZDRAW(dc, &format, frame.data());
        benchmark::ClobberMemory();
    }
    setRatio(state, begun);
    VzDeleteDC(dc);
}
BENCHMARK(BM_Draw)->ArgName("depth")->Arg(0)->Arg(1)->Arg(2);

void BM_DrawRandomPalette8(benchmark::State& state) {
    using namespace vz::platform;
    const std::vector<uint8_t> frame = randomBytes(size_t{WIDTH} * HEIGHT);
    const std::vector<uint8_t> colours = randomBytes(sizeof(RGBQUAD) * 256);
    BITMAPINFO256 info{};
    info.bmiHeader = {40, WIDTH, HEIGHT, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(info.bmiColors, colours.data(), colours.size());
    HDC dc = VzCreateMemoryDC(WIDTH, HEIGHT);
    const auto begun = std::chrono::steady_clock::now();
    for (auto _ : state) {
        LibraryCall call;
        StretchDIBits(dc, 0, 0, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT, frame.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
        benchmark::ClobberMemory();
    }
    setRatio(state, begun);
    VzDeleteDC(dc);
}
BENCHMARK(BM_DrawRandomPalette8);

// A canvas holding a drawn random 24-bit frame, and a directory for the
// files.
struct PngCase {
    PngCase() : dc(VzCreateMemoryDC(WIDTH, HEIGHT)) {
        char pattern[] = "/tmp/vzcam-bench-png-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        pixels = randomBytes(CANVAS_BYTES);
        const CaptureFormat format{SIZE_640X480, 2, 0, 0};
        VZDRAW(dc, &format, pixels.data());
    }
    ~PngCase() {
        VzDeleteDC(dc);
        std::filesystem::remove_all(dir);
    }
    HDC dc;
    std::string dir;
    std::vector<uint8_t> pixels;  // bottom row first, as drawn
};

void BM_SavePNG(benchmark::State& state) {
    PngCase c;
    const std::string path = c.dir + "/frame.png";
    for (auto _ : state) {
        if (VzDCSavePNG(c.dc, path.c_str()) != 0) state.SkipWithError("VzDCSavePNG failed");
    }
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
}
BENCHMARK(BM_SavePNG)->Unit(benchmark::kMillisecond);

// libpng's own writer on the same 640 x 480 blue-green-red bytes, with its
// default settings, to a file in the same directory.
bool libpngWrite(const std::string& path, const uint8_t* pixels) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < HEIGHT; ++y) {
        png_write_row(png, pixels + static_cast<size_t>(HEIGHT - 1 - y) * WIDTH * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

void BM_LibpngWrite(benchmark::State& state) {
    PngCase c;
    const std::string path = c.dir + "/frame.png";
    for (auto _ : state) {
        if (!libpngWrite(path, c.pixels.data())) state.SkipWithError("libpng write failed");
    }
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
}
BENCHMARK(BM_LibpngWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK(BM_MemcpyCanvas);
BENCHMARK_MAIN();
