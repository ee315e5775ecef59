// VZDRAW into memory device contexts, and the device contexts themselves.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "interface/frame_drawing.h"
#include "platform/gdi.h"
#include "platform/library_lock.h"
#include "platform/pixel_rows.h"
#include "tests/support/temp_dir.h"

namespace {

using Frame = std::vector<uint8_t>;

// Widens five bits to eight by repeating the top three bits at the bottom, so that the ends of the
// range meet: 0 gives 0, 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 0x84. The callers mask v
// to 0..31 first; a larger v would lose its high bits in the cast.
uint8_t expand5(unsigned v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// Packs a colour as 0xRRGGBB, the form VzDCGetPixel returns. The channels are not masked here, so
// each must be at most 0xFF. The result is then not negative and cannot be mistaken for the -1
// that VzDCGetPixel gives for a pixel it refuses.
int32_t rgb(unsigned r, unsigned g, unsigned b) {
    return static_cast<int32_t>((r << 16) | (g << 8) | b);
}

// A test picture for each depth: the pixel of column x in buffer row r (the
// bottom row of the picture being r = 0) and the colour it must show.
struct Pattern {
    // 0, 1 and 2 stand for 8, 16 and 24 bits, so a pixel takes depthIndex + 1 bytes; makeFrame
    // relies on that.
    int depthIndex;
    void (*store)(uint8_t* pixel, int x, int r);
    // Takes the buffer row, not the canvas row: a caller with canvas row y of a picture h high
    // passes h - 1 - y.
    int32_t (*expected)(int x, int r);
};

// Neighbours differ by 7 along a row and by 13 between rows, modulo 256, so a picture shifted by
// one pixel or turned upside down does not match. Column 39 of row 29 gives 273 + 377 = 650, which
// wraps to 138.
unsigned gray(int x, int r) {
    return static_cast<unsigned>(x * 7 + r * 13) & 0xFF;
}
// Fills all 16 bits, the unused top one included: column 34 of row 0 gives 33218 = 0x81C2. The
// expected colour masks that bit out, so a drawing that let it leak into red would fail.
unsigned word555(int x, int r) {
    return static_cast<unsigned>(x * 977 + r * 31) & 0xFFFF;
}

// The position in this table equals depthIndex. Tests that name PATTERNS[2] pass depth 2 to
// format() by hand, so reordering the entries would pair frames with the wrong depth.
const Pattern PATTERNS[] = {
    {0, [](uint8_t* p, int x, int r) { p[0] = static_cast<uint8_t>(gray(x, r)); },
     [](int x, int r) { return rgb(gray(x, r), gray(x, r), gray(x, r)); }},
    {1,
     [](uint8_t* p, int x, int r) {
         // The low byte goes first whatever the byte order of the host, because the word is
         // written byte by byte.
         p[0] = static_cast<uint8_t>(word555(x, r));
         p[1] = static_cast<uint8_t>(word555(x, r) >> 8);
     },
     [](int x, int r) {
         unsigned w = word555(x, r);
         return rgb(expand5((w >> 10) & 31), expand5((w >> 5) & 31), expand5(w & 31));
     }},
    {2,
     [](uint8_t* p, int x, int r) {
         // In a 640 by 480 frame x and r pass 255. The casts here and the masks in the expected
         // colour wrap alike: column 300 is stored and expected as 44.
         p[0] = static_cast<uint8_t>(x);      // blue
         p[1] = static_cast<uint8_t>(r);      // green
         p[2] = static_cast<uint8_t>(x ^ r);  // red
     },
     [](int x, int r) { return rgb((x ^ r) & 0xFF, r & 0xFF, x & 0xFF); }},
};

int frameWidth(int sizeIndex) {
    return VZ_FRAME_WIDTH(sizeIndex);
}
int frameHeight(int sizeIndex) {
    return VZ_FRAME_HEIGHT(sizeIndex);
}

// Builds rows that follow each other with no padding. At size 0 and 24 bits a row is 40 * 3 = 120
// bytes, already a multiple of four, which is why the same buffer can also go straight to
// StretchDIBits as a bitmap.
Frame makeFrame(int sizeIndex, const Pattern& p) {
    const int w = frameWidth(sizeIndex), h = frameHeight(sizeIndex), bytes = p.depthIndex + 1;
    Frame frame(static_cast<size_t>(VZ_FRAME_BYTES(sizeIndex, p.depthIndex)));
    for (int r = 0; r < h; ++r) {
        // The index counts pixels first and then scales to bytes: column 2 of row 1 in a 40 wide,
        // 24 bit frame starts at (40 + 2) * 3 = 126.
        for (int x = 0; x < w; ++x) p.store(&frame[(static_cast<size_t>(r) * w + x) * bytes], x, r);
    }
    return frame;
}

Frame filledFrame(int sizeIndex, int depthIndex, uint8_t byte) {
    return Frame(static_cast<size_t>(VZ_FRAME_BYTES(sizeIndex, depthIndex)), byte);
}

// A canvas deleted at the end of the test.
struct Canvas {
    // dc is null when the size is refused, which the size bounds test checks through this type.
    // The destructor then passes null to VzDeleteDC, a call that test also makes directly.
    Canvas(int32_t w, int32_t h) : dc(VzCreateMemoryDC(w, h)), width(w), height(h) {}
    ~Canvas() { VzDeleteDC(dc); }
    // The destructor deletes dc, so a copy would delete the same context a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // The first canvas pixel that differs from the picture, as text; empty
    // when all of [0, w) x [0, h) match.
    template <typename Expected>
    std::string firstMismatch(int w, int h, Expected expected) const {
        // Goes through the canvas from its top row down and hands canvas coordinates to expected.
        // Stopping at the first difference gives one readable message instead of up to 307200
        // failures for a 640 by 480 picture. If w or h reaches past the canvas, VzDCGetPixel
        // returns -1 there, which differs from any colour.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int32_t got = VzDCGetPixel(dc, x, y);
                int32_t want = expected(x, y);
                if (got != want) {
                    return "at (" + std::to_string(x) + "," + std::to_string(y) + ") got " +
                           std::to_string(got) + " want " + std::to_string(want);
                }
            }
        }
        return {};
    }
    bool allBlack() const {
        return firstMismatch(width, height, [](int, int) { return 0; }).empty();
    }

    HDC dc;
    int32_t width, height;
};

CaptureFormat format(int16_t sizeIndex, int16_t depthIndex, int16_t p1 = 0, int16_t p2 = 0) {
    return CaptureFormat{sizeIndex, depthIndex, p1, p2};
}

TEST(Drawing, GrayFramesDrawBlackAndWhite) {
    const struct {
        uint8_t value;
        int32_t colour;
    } cases[] = {{0, 0x000000}, {255, 0xFFFFFF}, {128, 0x808080}};
    for (const auto& c : cases) {
        Canvas canvas(40, 30);
        // Start from white, so that drawing black shows.
        Frame white = filledFrame(0, 0, 255);
        CaptureFormat f = format(0, 0);
        ASSERT_EQ(VZDRAW(canvas.dc, &f, white.data()), 0);
        Frame frame = filledFrame(0, 0, c.value);
        // The result alone proves little: VZDRAW also returns 0 when it draws nothing, as the test
        // of bad targets and formats shows. The pixel comparison after it is the real check, here
        // and in the other tests.
        EXPECT_EQ(VZDRAW(canvas.dc, &f, frame.data()), 0);
        EXPECT_EQ(canvas.firstMismatch(40, 30, [&](int, int) { return c.colour; }), "")
            << int(c.value);
    }
}

// Every depth: each pixel in its place (the first buffer row at the bottom)
// and in its colour.
TEST(Drawing, EachDepthDrawsEveryPixelBottomUp) {
    for (const Pattern& p : PATTERNS) {
        for (int16_t sizeIndex : {0, 3}) {
            const int w = frameWidth(sizeIndex), h = frameHeight(sizeIndex);
            Canvas canvas(w, h);
            Frame frame = makeFrame(sizeIndex, p);
            CaptureFormat f = format(sizeIndex, static_cast<int16_t>(p.depthIndex));
            EXPECT_EQ(VZDRAW(canvas.dc, &f, frame.data()), 0);
            // Canvas row 0 is the top and buffer row 0 the bottom, hence the flip: in a picture 30
            // high, canvas row 0 must show buffer row 29.
            EXPECT_EQ(
                canvas.firstMismatch(w, h, [&](int x, int y) { return p.expected(x, h - 1 - y); }),
                "")
                << "depth " << p.depthIndex << " size " << sizeIndex;
        }
    }
}

TEST(Drawing, DirectColoursDecodeToTheirChannels) {
    // The pixel bytes are in memory order. For 16 bits the low byte is first: {0x10, 0x42} is
    // 0x4210, which holds 16 in each channel and widens to 0x84 three times, while {0x00, 0x80}
    // sets only the unused top bit and must stay black. For 24 bits the order is blue, green, red.
    const struct {
        int16_t depthIndex;
        std::vector<uint8_t> pixel;
        int32_t colour;
    } cases[] = {
        {1, {0x00, 0x7C}, 0xFF0000},       {1, {0xE0, 0x03}, 0x00FF00},
        {1, {0x1F, 0x00}, 0x0000FF},       {1, {0x00, 0x80}, 0x000000},
        {1, {0x10, 0x42}, 0x848484},       {1, {0xFF, 0xFF}, 0xFFFFFF},
        {2, {0x11, 0x22, 0x33}, 0x332211}, {2, {0xFF, 0x00, 0x00}, 0x0000FF},
    };
    for (const auto& c : cases) {
        Frame frame;
        for (int i = 0; i < 40 * 30; ++i) frame.insert(frame.end(), c.pixel.begin(), c.pixel.end());
        Canvas canvas(40, 30);
        CaptureFormat f = format(0, c.depthIndex);
        VZDRAW(canvas.dc, &f, frame.data());
        // The whole frame repeats one pixel value, so one canvas pixel is enough to read the
        // decoded colour.
        EXPECT_EQ(VzDCGetPixel(canvas.dc, 17, 11), c.colour) << "depth " << c.depthIndex;
    }
}

TEST(Drawing, LargestFormatFillsA640By480Canvas) {
    const Pattern& p = PATTERNS[2];
    Frame frame = makeFrame(15, p);
    // Size 15 is the last valid index. A frame shorter than these 921600 bytes would be read past
    // its end by the draw, so a wrong size stops the test here.
    ASSERT_EQ(frame.size(), 640u * 480u * 3u);
    Canvas canvas(640, 480);
    CaptureFormat f = format(15, 2);
    EXPECT_EQ(VZDRAW(canvas.dc, &f, frame.data()), 0);
    EXPECT_EQ(canvas.firstMismatch(640, 480, [&](int x, int y) { return p.expected(x, 479 - y); }),
              "");
}

// The picture keeps its top-left corner at the origin: a smaller canvas
// shows its top-left part, a larger one stays black outside it.
TEST(Drawing, ClipsToTheCanvas) {
    const Pattern& p = PATTERNS[0];
    Frame frame = makeFrame(1, p);  // 80 x 60
    CaptureFormat f = format(1, 0);

    // Only 20 of the 60 picture rows fit. They are the top ones, so canvas rows 0 to 19 show
    // buffer rows 59 down to 40.
    Canvas small(50, 20);
    VZDRAW(small.dc, &f, frame.data());
    EXPECT_EQ(small.firstMismatch(50, 20, [&](int x, int y) { return p.expected(x, 59 - y); }), "");

    Canvas large(100, 70);
    VZDRAW(large.dc, &f, frame.data());
    EXPECT_EQ(
        large.firstMismatch(
            100, 70, [&](int x, int y) { return (x < 80 && y < 60) ? p.expected(x, 59 - y) : 0; }),
        "");
}

// The stand-in itself, placed off the origin: lines drawn are counted,
// anything out of the canvas is cut off.
TEST(Drawing, StretchDIBitsClipsAtEveryEdge) {
    using namespace vz::platform;
    const Pattern& p = PATTERNS[2];
    Frame frame = makeFrame(0, p);  // 40 x 30
    BITMAPINFO256 info{};
    // The height is positive, which in a bitmap header means that the bottom row comes first, as
    // in the frames.
    info.bmiHeader = {40, 40, 30, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // lines is the number of picture rows that land on the 30 by 20 canvas. At (-10, -5) picture
    // rows 5 to 24 show, so 20; at (20, 10) only canvas rows 10 to 19 are covered, so 10; at (25,
    // -29) just the last row is left, at the top edge. At (-40, 0) the picture ends where the
    // canvas begins: its rows overlap but no column does, and the count must be 0.
    const struct {
        int32_t x, y, lines;
    } cases[] = {{-10, -5, 20}, {20, 10, 10}, {-40, 0, 0}, {0, 30, 0}, {25, -29, 1}};
    for (const auto& c : cases) {
        Canvas canvas(30, 20);
        int32_t lines;
        {
            LibraryCall call;
            lines = StretchDIBits(canvas.dc, c.x, c.y, 40, 30, 0, 0, 40, 30, frame.data(), &info,
                                  DIB_RGB_COLORS, SRCCOPY);
        }
        EXPECT_EQ(lines, c.lines) << c.x << "," << c.y;
        EXPECT_EQ(canvas.firstMismatch(30, 20,
                                       [&](int x, int y) {
                                           // Turns a canvas position into one counted from the
                                           // picture's top left corner. At (-10, -5), canvas pixel
                                           // (0, 0) is picture column 10, row 5, which is buffer
                                           // row 29 - 5 = 24.
                                           int px = x - c.x, py = y - c.y;
                                           bool inside = px >= 0 && px < 40 && py >= 0 && py < 30;
                                           return inside ? p.expected(px, 29 - py) : 0;
                                       }),
                  "")
            << c.x << "," << c.y;
    }
}

// The plain per-pixel reading of one bitmap pixel, against which the row
// conversions are checked: the colour as 0xRRGGBB.
int32_t referenceColour(const uint8_t* pixel, int bits, const vz::platform::RGBQUAD* palette) {
    // The palette is read for 8 bits only, so the callers may pass null for the other depths. Any
    // depth other than 8 or 16 is read as three bytes: blue, green, red.
    switch (bits) {
        case 8: {
            const auto& c = palette[pixel[0]];
            return rgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
        }
        case 16: {
            // Joining two bytes avoids a 16 bit load, so the result depends neither on the host's
            // byte order nor on the alignment of the pixel.
            unsigned w = pixel[0] | (unsigned{pixel[1]} << 8);
            return rgb(expand5((w >> 10) & 31), expand5((w >> 5) & 31), expand5(w & 31));
        }
        default:
            return rgb(pixel[2], pixel[1], pixel[0]);
    }
}

// The generator comes by reference and moves on with every byte, so each call continues the
// sequence. With the fixed seeds of the tests the data is the same in every run; adding or
// reordering draws changes all that follow.
std::vector<uint8_t> randomBytes(size_t n, std::mt19937& random) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Random frames of odd sizes (rows padded to 32 bits, widths not a multiple
// of any vector) at every depth, through the gray ramp and through a random
// palette, drawn and compared pixel by pixel with the plain reading.
TEST(Drawing, RandomFramesOfOddSizesMatchThePlainReading) {
    using namespace vz::platform;
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1},  {2, 3},  {3, 2},  {5, 7},   {17, 3},
                 {33, 5}, {63, 2}, {67, 4}, {513, 2}, {1031, 2}};
    std::mt19937 random(20240611);
    for (const auto& size : sizes) {
        for (int bits : {8, 16, 24}) {
            for (bool grayRamp : {true, false}) {
                // A palette matters only at 8 bits, so the second pass is skipped for 16 and 24
                // bits. That leaves four pictures for each size.
                if (bits != 8 && !grayRamp) continue;
                BITMAPINFO256 info{};
                info.bmiHeader = {40,     size.width, size.height, 1, static_cast<uint16_t>(bits),
                                  BI_RGB, 0,          0,           0, 0,
                                  0};
                for (int i = 0; i < 256; ++i) {
                    auto& c = info.bmiColors[i];
                    c.rgbBlue = static_cast<uint8_t>(grayRamp ? i : random());
                    c.rgbGreen = static_cast<uint8_t>(grayRamp ? i : random());
                    c.rgbRed = static_cast<uint8_t>(grayRamp ? i : random());
                }
                // Rounds a row up to whole 32 bit words, as bitmaps require. Width 1 at 24 bits
                // gives (24 + 31) / 32 * 4 = 4 bytes, one of them padding; width 5 at 16 bits
                // gives 12 for 10 bytes of pixels.
                const size_t stride = ((static_cast<size_t>(size.width) * bits + 31) / 32) * 4;
                // The padding is random too, so a drawing that took it for pixels would show wrong
                // colours.
                const Frame frame = randomBytes(stride * size.height, random);
                Canvas canvas(size.width, size.height);
                int32_t lines;
                {
                    LibraryCall call;
                    lines =
                        StretchDIBits(canvas.dc, 0, 0, size.width, size.height, 0, 0, size.width,
                                      size.height, frame.data(), &info, DIB_RGB_COLORS, SRCCOPY);
                }
                EXPECT_EQ(lines, size.height);
                EXPECT_EQ(canvas.firstMismatch(
                              size.width, size.height,
                              [&](int x, int y) {
                                  const uint8_t* row = &frame[(size.height - 1 - y) * stride];
                                  return referenceColour(row + x * bits / 8, bits, info.bmiColors);
                              }),
                          "")
                    << size.width << "x" << size.height << " at " << bits << " bits"
                    << (grayRamp ? ", gray ramp" : ", random palette");
            }
        }
    }
}

// Every instruction set's conversions this processor runs, not only the one
// drawing uses, on random rows of many lengths; the bytes after the row stay
// untouched.
TEST(PixelRows, EveryVariantMatchesThePlainReading) {
    using namespace vz::platform;
    // Very short rows, and lengths around 16, 32, 64, 128, 512 and 640, so that conversions
    // working in blocks also meet rows shorter than a block and rows with a few pixels left over.
    const int32_t lengths[] = {1,  2,  3,  4,  5,   15,  16,  17,  18,  19,  31,  33,
                               34, 63, 64, 65, 127, 129, 511, 513, 640, 641, 1500};
    constexpr uint8_t GUARD = 0xA5;
    std::mt19937 random(7);
    RGBQUAD palette[256];
    uint32_t paletteWords[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                      static_cast<uint8_t>(random()), 0};
        // The same colours as palette, packed with blue in the low byte: blue 0x11, green 0x22 and
        // red 0x33 become 0x332211. paletteRow is given these words while the plain reading uses
        // the RGBQUAD entries, so both tables must stay in step.
        paletteWords[i] = palette[i].rgbBlue | (unsigned{palette[i].rgbGreen} << 8) |
                          (unsigned{palette[i].rgbRed} << 16);
    }
    // grayRow takes no palette; this ramp only tells the plain reading that value i means gray
    // level i.
    RGBQUAD gray[256];
    for (int i = 0; i < 256; ++i) gray[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};

    // With an empty list the loop below would check nothing and still pass.
    ASSERT_FALSE(supportedPixelRowKernels().empty());
    for (const PixelRowKernels& k : supportedPixelRowKernels()) {
        for (int32_t n : lengths) {
            // The row functions take different arguments, so each entry wraps one in a lambda of a
            // common signature that ignores what it does not need. The palette member is for the
            // plain reading alone and may be null at 16 bits.
            const struct {
                const char* what;
                int bits;
                const RGBQUAD* palette;
                void (*draw)(const PixelRowKernels&, const uint8_t*, int32_t, const uint32_t*,
                             uint8_t*);
            } conversions[] = {
                {"gray", 8, gray,
                 [](const PixelRowKernels& k, const uint8_t* s, int32_t n, const uint32_t*,
                    uint8_t* o) { k.grayRow(s, n, o); }},
                {"palette", 8, palette,
                 [](const PixelRowKernels& k, const uint8_t* s, int32_t n, const uint32_t* p,
                    uint8_t* o) { k.paletteRow(s, n, p, o); }},
                {"5-5-5", 16, nullptr,
                 [](const PixelRowKernels& k, const uint8_t* s, int32_t n, const uint32_t*,
                    uint8_t* o) { k.rgb555Row(s, n, o); }},
            };
            for (const auto& c : conversions) {
                // The source holds exactly the row's bytes, 10 for five pixels at 16 bits, so
                // under the address sanitizer a conversion that reads beyond the row is caught.
                const Frame src = randomBytes(static_cast<size_t>(n) * c.bits / 8, random);
                // Three output bytes for each pixel, then 16 guard bytes that must still hold
                // GUARD after the conversion, so a block write running over the end of the row is
                // noticed.
                std::vector<uint8_t> out(static_cast<size_t>(n) * 3 + 16, GUARD);
                c.draw(k, src.data(), n, paletteWords, out.data());
                std::string mismatch;
                for (int32_t x = 0; x < n && mismatch.empty(); ++x) {
                    const uint8_t* o = &out[static_cast<size_t>(x) * 3];
                    int32_t want = referenceColour(&src[x * c.bits / 8], c.bits, c.palette);
                    // The converted row holds blue, green, red in that order, so the bytes are
                    // handed to rgb() from last to first.
                    if (rgb(o[2], o[1], o[0]) != want) mismatch = "pixel " + std::to_string(x);
                }
                EXPECT_EQ(mismatch, "") << k.name << " " << c.what << " length " << n;
                EXPECT_EQ(std::vector<uint8_t>(out.begin() + n * 3, out.end()),
                          std::vector<uint8_t>(16, GUARD))
                    << k.name << " " << c.what << " length " << n;
            }
        }
    }
}

TEST(Drawing, HeaderIsSetPerCallAndPaletteBuiltOnce) {
    Canvas canvas(80, 60);
    Frame colour = makeFrame(1, PATTERNS[2]);
    CaptureFormat f24 = format(1, 2);
    VZDRAW(canvas.dc, &f24, colour.data());
    // A reference to the header that VZDRAW fills, shared by all calls. The checks after the
    // second draw therefore see the new values through the same name.
    const auto& h = vz::drawInfo.bmiHeader;
    EXPECT_EQ(vz::drawInfoReady, 1);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biWidth, 80);
    EXPECT_EQ(h.biHeight, 60);
    EXPECT_EQ(h.biBitCount, 24);

    Frame grayFrame = makeFrame(0, PATTERNS[0]);
    CaptureFormat f8 = format(0, 0);
    VZDRAW(canvas.dc, &f8, grayFrame.data());
    EXPECT_EQ(h.biWidth, 40);
    EXPECT_EQ(h.biHeight, 30);
    EXPECT_EQ(h.biBitCount, 8);
    // The OR is zero only when every one of the fields is zero.
    EXPECT_EQ(h.biSizeImage | h.biClrUsed | h.biClrImportant, 0u);
    EXPECT_EQ(h.biXPelsPerMeter | h.biYPelsPerMeter, 0);
    for (int i = 0; i < 256; ++i) {
        const auto& e = vz::drawInfo.bmiColors[i];
        ASSERT_TRUE(e.rgbRed == i && e.rgbGreen == i && e.rgbBlue == i && e.rgbReserved == 0) << i;
    }
    // The gray frame covers the top-left 40 x 30; the rest is the colour one.
    EXPECT_EQ(canvas.firstMismatch(80, 60,
                                   [&](int x, int y) {
                                       // Each picture flips within its own height: 29 - y for the
                                       // gray one and 59 - y for the colour one under it.
                                       return (x < 40 && y < 30) ? PATTERNS[0].expected(x, 29 - y)
                                                                 : PATTERNS[2].expected(x, 59 - y);
                                   }),
              "");
}

TEST(Drawing, ServerParametersHaveNoEffect) {
    Frame frame = makeFrame(0, PATTERNS[1]);
    Canvas plain(40, 30), withParams(40, 30);
    // The two parameters are set to the ends of the int16_t range, while size and depth equal
    // those of the plain format, so any difference between the canvases comes from the parameters.
    CaptureFormat f = format(0, 1), g = format(0, 1, -32768, 32767);
    VZDRAW(plain.dc, &f, frame.data());
    VZDRAW(withParams.dc, &g, frame.data());
    EXPECT_EQ(withParams.firstMismatch(40, 30,
                                       [&](int x, int y) { return VzDCGetPixel(plain.dc, x, y); }),
              "");
}

TEST(Drawing, NothingIsDrawnForBadTargetsOrFormats) {
    // One byte of frame: reading any further would be a fault the address
    // sanitizer reports.
    uint8_t tiny = 0xFF;
    Canvas canvas(40, 30);
    // Valid sizes are 0 to 15 and valid depths 0 to 2. The first four entries each step just
    // outside one of these bounds, and the last two use extreme values.
    const CaptureFormat invalid[] = {format(-1, 0), format(16, 0),    format(0, -1),
                                     format(0, 3),  format(32767, 2), format(-32768, -32768)};
    for (const CaptureFormat& f : invalid) {
        EXPECT_EQ(VZDRAW(canvas.dc, &f, &tiny), 0) << f.sizeIndex << "/" << f.depthIndex;
    }
    EXPECT_EQ(VZDRAW(canvas.dc, nullptr, &tiny), 0);
    CaptureFormat valid = format(0, 0);
    EXPECT_EQ(VZDRAW(canvas.dc, &valid, nullptr), 0);
    EXPECT_TRUE(canvas.allBlack());

    // From here the format and the frame are good, so the target is the only reason left to draw
    // nothing.
    Frame frame = filledFrame(0, 0, 255);
    EXPECT_EQ(VZDRAW(nullptr, &valid, frame.data()), 0);
    // A pointer that is no device context is never written through.
    std::vector<uint8_t> notADC(4096, 0xAB);
    // The block belongs to the vector and holds no context. Drawing, reading a pixel and saving
    // must each refuse it, and deleting must leave it alone, since the vector frees it later.
    EXPECT_EQ(VZDRAW(reinterpret_cast<HDC>(notADC.data()), &valid, frame.data()), 0);
    EXPECT_EQ(notADC, std::vector<uint8_t>(4096, 0xAB));
    EXPECT_EQ(VzDCGetPixel(reinterpret_cast<HDC>(notADC.data()), 0, 0), -1);
    EXPECT_EQ(VzDCSavePNG(reinterpret_cast<HDC>(notADC.data()), "/dev/null"), -1);
    VzDeleteDC(reinterpret_cast<HDC>(notADC.data()));  // ignored
    EXPECT_TRUE(canvas.allBlack());
}

TEST(Drawing, DeletedContextIsRefused) {
    // A bare handle rather than a Canvas, because the test needs the handle value after the
    // context is gone.
    HDC dc = VzCreateMemoryDC(40, 30);
    ASSERT_NE(dc, nullptr);
    VzDeleteDC(dc);
    EXPECT_EQ(VzDCGetPixel(dc, 0, 0), -1);
    Frame frame = filledFrame(0, 0, 255);
    CaptureFormat f = format(0, 0);
    EXPECT_EQ(VZDRAW(dc, &f, frame.data()), 0);
    VzDeleteDC(dc);  // a second delete is ignored
}

TEST(MemoryDC, SizeBoundsAndPixelBounds) {
    // A side may be 1 to 8192 pixels. The smallest int32_t is written as -2147483647 - 1 because
    // 2147483648 does not fit an int literal.
    const struct {
        int32_t w, h;
        bool made;
    } sizes[] = {{0, 1, false},    {1, 0, false},    {-1, 5, false},
                 {8193, 1, false}, {1, 8193, false}, {-2147483647 - 1, 1, false},
                 {1, 1, true},     {8192, 1, true},  {1, 8192, true},
                 {7, 3, true}};
    for (const auto& s : sizes) {
        Canvas canvas(s.w, s.h);
        EXPECT_EQ(canvas.dc != nullptr, s.made) << s.w << "x" << s.h;
        // A refused size has no pixels to look at. For the others, opposite corners must be black
        // and the positions one step outside each edge must give -1.
        if (canvas.dc == nullptr) continue;
        EXPECT_EQ(VzDCGetPixel(canvas.dc, 0, 0), 0);
        EXPECT_EQ(VzDCGetPixel(canvas.dc, s.w - 1, s.h - 1), 0);
        EXPECT_EQ(VzDCGetPixel(canvas.dc, -1, 0), -1);
        EXPECT_EQ(VzDCGetPixel(canvas.dc, 0, -1), -1);
        EXPECT_EQ(VzDCGetPixel(canvas.dc, s.w, 0), -1);
        EXPECT_EQ(VzDCGetPixel(canvas.dc, 0, s.h), -1);
    }
    Canvas canvas(7, 3);
    EXPECT_TRUE(canvas.allBlack());
    EXPECT_EQ(VzDCGetPixel(nullptr, 0, 0), -1);
    VzDeleteDC(nullptr);
}

// The PNG file, decoded with libpng, holds exactly the canvas.
TEST(MemoryDC, SavedPngDecodesToTheSamePixels) {
    const vz::test_support::TempDir temp;
    const std::string dir = temp.path().string();
    const std::string path = dir + "/frame.png";

    Canvas canvas(90, 70);  // larger than the frame: black margins too
    Frame frame = makeFrame(1, PATTERNS[1]);
    CaptureFormat f = format(1, 1);
    VZDRAW(canvas.dc, &f, frame.data());
    ASSERT_EQ(VzDCSavePNG(canvas.dc, path.c_str()), 0);

    png_image image;
    // libpng's simplified reader needs the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
    EXPECT_EQ(image.width, 90u);
    EXPECT_EQ(image.height, 70u);
    // The format must be chosen between the two read calls: PNG_IMAGE_SIZE depends on it, here 90
    // * 70 * 3 = 18900 bytes, and png_image_finish_read converts to it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgbBytes(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgbBytes.data(), 0, nullptr), 0)
        << image.message;
    EXPECT_EQ(canvas.firstMismatch(90, 70,
                                   [&](int x, int y) {
                                       // PNG rows run from the top down like the canvas, so there
                                       // is no flip here, unlike in the comparisons with frames.
                                       const uint8_t* p = &rgbBytes[(y * 90 + x) * 3];
                                       return rgb(p[0], p[1], p[2]);
                                   }),
              "");

    // A directory that does not exist, a null path and a null context must each give -1.
    EXPECT_EQ(VzDCSavePNG(canvas.dc, (dir + "/missing/frame.png").c_str()), -1);
    EXPECT_EQ(VzDCSavePNG(canvas.dc, nullptr), -1);
    EXPECT_EQ(VzDCSavePNG(nullptr, path.c_str()), -1);
}

}  // namespace
