/*
 * Draws the simulated capture source's frames from pixels it makes itself. The panorama is painted
 * once in BGR, converted to a depth when that depth is first asked for, and only read from then
 * on. renderCameraView turns a pose into a rectangle of it and copies or samples that into the
 * frame; renderTestPattern builds two rows and repeats them. Both write through frameRow, which
 * flips the picture to bottom-up, and both finish by zeroing the row padding.
 */
#include "sim/synthetic_scene.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace vz::sim {

namespace {

// The view at zoom 0 and the panorama it moves across: one panorama pixel
// per pan or tilt unit.
constexpr int VIEW_WIDTH = 640;
constexpr int VIEW_HEIGHT = 480;
constexpr int PANORAMA_WIDTH = SIM_PAN_MAX + VIEW_WIDTH;
constexpr int PANORAMA_HEIGHT = SIM_TILT_MAX + VIEW_HEIGHT;
constexpr int MAX_MAGNIFICATION = 8;
constexpr int GRID_SPACING = 100;
constexpr int BLOCK_COUNT = 90;

struct Bgr {
    uint8_t b, g, r;
};

// The weights add up to 256, so the shift by 8 brings white back to exactly 255.
uint8_t grayOf(Bgr c) {
    return static_cast<uint8_t>((77 * c.r + 150 * c.g + 29 * c.b) >> 8);
}

uint16_t rgb15Of(Bgr c) {
    return static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
}

// Writes one pixel in the depth of bytesPerPixel.
void storePixel(Bgr c, int bytesPerPixel, uint8_t* out) {
    if (bytesPerPixel == 1) {
        out[0] = grayOf(c);
    } else if (bytesPerPixel == 2) {
        const uint16_t v = rgb15Of(c);
        out[0] = static_cast<uint8_t>(v & 0xFF);
        out[1] = static_cast<uint8_t>(v >> 8);
    } else {
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
    }
}

// A hue that sweeps once across the panorama's width.
Bgr hueAt(int x) {
    // Six sectors, in each of which one channel ramps while the other two stand still. x = 0 gives
    // sector 0 with f 0, red; halfway across, sector 3 with f 0 gives {255, 255, 0}, cyan in BGR.
    // The last sector fades back to red.
    const int sector = x * 6 / PANORAMA_WIDTH;
    const int f = (x * 6 % PANORAMA_WIDTH) * 255 / PANORAMA_WIDTH;
    const auto up = static_cast<uint8_t>(f);
    const auto down = static_cast<uint8_t>(255 - f);
    switch (sector) {
        case 0:
            return {0, up, 255};
        case 1:
            return {0, 255, down};
        case 2:
            return {up, 255, 0};
        case 3:
            return {255, down, 0};
        case 4:
            return {255, 0, up};
        default:
            return {down, 0, 255};
    }
}

uint8_t scaled(uint8_t v, int brightness) {
    return static_cast<uint8_t>(v * brightness / 255);
}

std::vector<Bgr> buildPanoramaColours() {
    std::vector<Bgr> p(static_cast<size_t>(PANORAMA_WIDTH) * PANORAMA_HEIGHT);
    // Hue from left to right, brighter towards the top.
    for (int y = 0; y < PANORAMA_HEIGHT; ++y) {
        // Falls from 230 in the top row to 81 in the bottom one, within the 0 to 255 that scaled
        // needs for its result to fit a byte.
        const int brightness = 230 - 150 * y / PANORAMA_HEIGHT;
        for (int x = 0; x < PANORAMA_WIDTH; ++x) {
            const Bgr h = hueAt(x);
            p[static_cast<size_t>(y) * PANORAMA_WIDTH + x] = {
                scaled(h.b, brightness), scaled(h.g, brightness), scaled(h.r, brightness)};
        }
    }
    // Clips to the panorama, as a block's frame can start at -3. Later fills cover earlier ones,
    // so the order of grid, blocks and cross matters.
    auto fill = [&p](int x0, int y0, int w, int h, Bgr c) {
        for (int y = std::max(y0, 0); y < std::min(y0 + h, PANORAMA_HEIGHT); ++y)
            for (int x = std::max(x0, 0); x < std::min(x0 + w, PANORAMA_WIDTH); ++x)
                p[static_cast<size_t>(y) * PANORAMA_WIDTH + x] = c;
    };
    for (int x = 0; x < PANORAMA_WIDTH; x += GRID_SPACING)
        fill(x, 0, 2, PANORAMA_HEIGHT, {40, 40, 40});
    for (int y = 0; y < PANORAMA_HEIGHT; y += GRID_SPACING)
        fill(0, y, PANORAMA_WIDTH, 2, {40, 40, 40});
    // Blocks of strong colours with white frames, at fixed pseudo-random places.
    uint32_t seed = 12345;
    // Unsigned wrap-around makes the sequence the same on every run. The low 8 bits are dropped
    // because they repeat after short periods in this kind of generator. Each call advances the
    // seed, so adding or reordering calls moves the blocks that follow.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    static const Bgr palette[] = {{0, 0, 220},   {0, 200, 0},   {220, 0, 0},  {0, 220, 220},
                                  {220, 0, 220}, {220, 220, 0}, {20, 20, 20}, {255, 255, 255}};
    for (int i = 0; i < BLOCK_COUNT; ++i) {
        const int w = 24 + next(96);
        const int h = 24 + next(96);
        const int x = next(PANORAMA_WIDTH - w);
        const int y = next(PANORAMA_HEIGHT - h);
        fill(x - 3, y - 3, w + 6, h + 6, {255, 255, 255});
        fill(x, y, w, h, palette[i % 8]);
    }
    // A cross on the home position's view centre.
    const int cx = SIM_HOME_PAN + VIEW_WIDTH / 2;
    // The same arithmetic as centreY in renderCameraView with the home tilt put in; if only one
    // changes, the cross leaves the middle of the home view.
    const int cy = SIM_TILT_MAX - SIM_HOME_TILT + VIEW_HEIGHT / 2;
    fill(cx - 40, cy - 2, 80, 4, {255, 255, 255});
    fill(cx - 2, cy - 40, 4, 80, {255, 255, 255});
    return p;
}

// The panorama in one depth, top row first, rows without padding.
struct Panorama {
    int bytesPerPixel = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* row(int y) const {
        return pixels.data() + static_cast<size_t>(y) * PANORAMA_WIDTH * bytesPerPixel;
    }
};

// bytesPerPixel must be 1, 2 or 3, as it picks the array slot directly. Threads that ask while a
// depth is being built wait in call_once and then see the finished pointer.
const Panorama& panorama(int bytesPerPixel) {
    static std::once_flag coloursMade;
    static std::vector<Bgr>* colours = nullptr;
    static std::once_flag made[3];
    static Panorama* panoramas[3] = {};
    const int index = bytesPerPixel - 1;
    std::call_once(made[index], [bytesPerPixel, index] {
        // Two depths can be built at the same time under their own flags, so the colours they
        // share need a separate one.
        std::call_once(coloursMade, [] { colours = new std::vector<Bgr>(buildPanoramaColours()); });
        auto* p = new Panorama;  // kept for the life of the process
        p->bytesPerPixel = bytesPerPixel;
        p->pixels.resize(colours->size() * static_cast<size_t>(bytesPerPixel));
        for (size_t i = 0; i < colours->size(); ++i)
            storePixel((*colours)[i], bytesPerPixel, p->pixels.data() + i * bytesPerPixel);
        panoramas[index] = p;
    });
    return *panoramas[index];
}

// Picture row 0 is the top and lies last in memory: with 480 rows it starts at 479 * stride, and
// row 479 starts at 0.
uint8_t* frameRow(const devices::FrameLayout& layout, uint8_t* frame, int pictureRow) {
    return frame + static_cast<size_t>(layout.height - 1 - pictureRow) * layout.stride;
}

void clearRowPadding(const devices::FrameLayout& layout, uint8_t* frame) {
    const size_t used = static_cast<size_t>(layout.width) * layout.bytesPerPixel();
    if (used == layout.stride) return;
    for (int y = 0; y < layout.height; ++y)
        std::memset(frame + static_cast<size_t>(y) * layout.stride + used, 0, layout.stride - used);
}

template <int BytesPerPixel>
void sampleRow(const uint8_t* source, const std::vector<int>& columns, uint8_t* out) {
    for (size_t x = 0; x < columns.size(); ++x) {
        const uint8_t* s = source + columns[x];
        for (int b = 0; b < BytesPerPixel; ++b) out[x * BytesPerPixel + b] = s[b];
    }
}

}  // namespace

void renderCameraView(const devices::FrameLayout& layout, const SimPose& pose, uint8_t* frame) {
    const int bpp = layout.bytesPerPixel();
    const Panorama& p = panorama(bpp);
    // The clamped pose keeps the view inside the panorama: left is at least pan, and left +
    // viewWidth at most pan + 640. The reads below check no bounds and rely on this.
    const int pan = std::clamp<int>(pose.pan, 0, SIM_PAN_MAX);
    const int tilt = std::clamp<int>(pose.tilt, 0, SIM_TILT_MAX);
    const int zoom = std::clamp<int>(pose.zoom, 0, SIM_ZOOM_MAX);
    // Magnification grows evenly from 1 to 8. With a zoom range of 128, zoom 64 gives 81920 / 576
    // = 142 wide and 106 high, and zoom 128 gives 80 x 60.
    const int viewWidth =
        VIEW_WIDTH * SIM_ZOOM_MAX / (SIM_ZOOM_MAX + (MAX_MAGNIFICATION - 1) * zoom);
    const int viewHeight = viewWidth * VIEW_HEIGHT / VIEW_WIDTH;
    // A higher tilt looks further up, that is nearer the panorama's top row.
    const int centreX = pan + VIEW_WIDTH / 2;
    const int centreY = SIM_TILT_MAX - tilt + VIEW_HEIGHT / 2;
    const int left = centreX - viewWidth / 2;
    const int top = centreY - viewHeight / 2;
    const size_t rowBytes = static_cast<size_t>(layout.width) * bpp;

    if (viewWidth == layout.width && viewHeight == layout.height) {
        for (int y = 0; y < layout.height; ++y)
            std::memcpy(frameRow(layout, frame, y),
                        p.row(top + y) + static_cast<size_t>(left) * bpp, rowBytes);
    } else {
        std::vector<int> columns(static_cast<size_t>(layout.width));
        // Source columns are the same for every row, so they are worked out once, as byte offsets.
        // With a view 80 wide in a frame of 640, pixels 8 to 15 read column left + 1.
        for (int x = 0; x < layout.width; ++x)
            columns[x] = (left + x * viewWidth / layout.width) * bpp;
        // Magnified rows repeat: a row from the same panorama row is a copy.
        int lastSourceRow = -1;
        const uint8_t* lastOut = nullptr;
        for (int y = 0; y < layout.height; ++y) {
            // Never falls as y grows, so equal source rows are neighbours and remembering one is
            // enough. A view of 60 rows in a frame of 480 samples each once and copies it seven
            // times.
            const int sourceRow = top + y * viewHeight / layout.height;
            uint8_t* out = frameRow(layout, frame, y);
            if (sourceRow == lastSourceRow) {
                std::memcpy(out, lastOut, rowBytes);
                continue;
            }
            const uint8_t* source = p.row(sourceRow);
            if (bpp == 1) sampleRow<1>(source, columns, out);
            if (bpp == 2) sampleRow<2>(source, columns, out);
            if (bpp == 3) sampleRow<3>(source, columns, out);
            lastSourceRow = sourceRow;
            lastOut = out;
        }
    }
    clearRowPadding(layout, frame);
}

void renderTestPattern(const devices::FrameLayout& layout, uint32_t elapsedMs, uint8_t* frame) {
    static const Bgr bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                               {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int bpp = layout.bytesPerPixel();
    const int w = layout.width;
    const size_t rowBytes = static_cast<size_t>(w) * bpp;
    // The bars creep right by one bar width over eight seconds, then start
    // again; the ramp runs the other way.
    const int shift = static_cast<int>(elapsedMs % 8000u * static_cast<uint32_t>(w) / 64000u);
    std::vector<uint8_t> barRow(rowBytes);
    std::vector<uint8_t> rampRow(rowBytes);
    for (int x = 0; x < w; ++x) {
        // The remainder of a negative number is negative, hence the added w: x = 0 with shift 40
        // and w 640 gives -40, then 600, which lies in bar 7, black.
        const int barX = ((x - shift) % w + w) % w;
        storePixel(bars[barX * 8 / w], bpp, barRow.data() + static_cast<size_t>(x) * bpp);
        const int rampX = (x + shift) % w;
        // Dividing by w - 1 lets the ramp reach 255; the max keeps a frame one pixel wide from
        // dividing by zero.
        const auto level = static_cast<uint8_t>(rampX * 255 / std::max(w - 1, 1));
        storePixel({level, level, level}, bpp, rampRow.data() + static_cast<size_t>(x) * bpp);
    }
    const int barRows = layout.height * 3 / 4;
    for (int y = 0; y < layout.height; ++y)
        std::memcpy(frameRow(layout, frame, y), y < barRows ? barRow.data() : rampRow.data(),
                    rowBytes);
    clearRowPadding(layout, frame);
}

}  // namespace vz::sim
