// The loops are written so that the compiler turns them into vector code:
// each stage reads and writes whole arrays with no branch, and a 5-5-5 row
// is first split into three byte planes (shifts and masks on 16-bit lanes)
// which are then interleaved, the one shuffle the vectoriser does well.
// The palette has no vector form (a table lookup per byte), so it is done
// four pixels at a time with two stores of 12 bytes. Without AVX-512's byte
// permutes the 5-5-5 planes interleave slowly, so the SSSE3 and AVX2 sets
// take the hand-written 5-5-5 rows of rgb555_rows_x86.cpp. This file is
// built at -O3 whatever the build type (see CMakeLists.txt).
#include "platform/pixel_rows.h"

#include <cstring>

#include "platform/rgb555_rows_x86.h"

namespace vz::platform {
namespace {

#define VZ_ALWAYS_INLINE inline __attribute__((always_inline))

// Pixels per pass through the plane buffers: they stay in the first-level
// cache.
constexpr int32_t PLANE_CHUNK = 64;

VZ_ALWAYS_INLINE void interleavePlanes(const uint8_t* __restrict blue,
                                       const uint8_t* __restrict green,
                                       const uint8_t* __restrict red, int32_t count,
                                       uint8_t* __restrict out) {
    for (int32_t i = 0; i < count; ++i) {
        out[3 * i] = blue[i];
        out[3 * i + 1] = green[i];
        out[3 * i + 2] = red[i];
    }
}

// (v << 3) | (v >> 2) for each 5-bit field, written on the whole word so
// that every lane stays 16 bits wide.
VZ_ALWAYS_INLINE void splitRgb555(const uint8_t* __restrict src, int32_t count,
                                  uint8_t* __restrict blue, uint8_t* __restrict green,
                                  uint8_t* __restrict red) {
    for (int32_t i = 0; i < count; ++i) {
        uint16_t w;
        std::memcpy(&w, src + 2 * i, 2);
        blue[i] = static_cast<uint8_t>(static_cast<uint16_t>(w << 3) | ((w >> 2) & 7));
        green[i] = static_cast<uint8_t>(((w >> 2) & 0xF8) | ((w >> 7) & 7));
        red[i] = static_cast<uint8_t>(((w >> 7) & 0xF8) | ((w >> 12) & 7));
    }
}

VZ_ALWAYS_INLINE void grayRowBody(const uint8_t* src, int32_t count, uint8_t* out) {
    interleavePlanes(src, src, src, count, out);
}

VZ_ALWAYS_INLINE void rgb555RowBody(const uint8_t* src, int32_t count, uint8_t* out) {
    alignas(64) uint8_t blue[PLANE_CHUNK], green[PLANE_CHUNK], red[PLANE_CHUNK];
    for (int32_t at = 0; at < count; at += PLANE_CHUNK) {
        const int32_t n = count - at < PLANE_CHUNK ? count - at : PLANE_CHUNK;
        splitRgb555(src + 2 * static_cast<size_t>(at), n, blue, green, red);
        interleavePlanes(blue, green, red, n, out + 3 * static_cast<size_t>(at));
    }
}

// Four pixels are 12 bytes: one 8-byte and one 4-byte store; the last one
// to three pixels are stored on their own, so nothing past the row is
// touched.
VZ_ALWAYS_INLINE void paletteRowBody(const uint8_t* __restrict src, int32_t count,
                                     const uint32_t* __restrict palette, uint8_t* __restrict out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4, out += 12) {
        const uint32_t c0 = palette[src[i]], c1 = palette[src[i + 1]];
        const uint32_t c2 = palette[src[i + 2]], c3 = palette[src[i + 3]];
        const uint64_t low = c0 | (uint64_t{c1} << 24) | (uint64_t{c2} << 48);
        const uint32_t high = (c2 >> 16) | (c3 << 8);
        std::memcpy(out, &low, 8);
        std::memcpy(out + 8, &high, 4);
    }
    for (; i < count; ++i, out += 3) std::memcpy(out, &palette[src[i]], 3);
}

// The 8-bit conversions per instruction set, and the vectorised 5-5-5 row
// where it is the one used.
#define VZ_PALETTE_ROW_KERNELS(suffix, attributes)                                                 \
    attributes void grayRow##suffix(const uint8_t* src, int32_t count, uint8_t* out) {             \
        grayRowBody(src, count, out);                                                              \
    }                                                                                              \
    attributes void paletteRow##suffix(const uint8_t* src, int32_t count, const uint32_t* palette, \
                                       uint8_t* out) {                                             \
        paletteRowBody(src, count, palette, out);                                                  \
    }
#define VZ_RGB555_ROW_KERNEL(suffix, attributes)                                         \
    attributes void rgb555Row##suffix(const uint8_t* src, int32_t count, uint8_t* out) { \
        rgb555RowBody(src, count, out);                                                  \
    }

VZ_PALETTE_ROW_KERNELS(Plain, )
VZ_RGB555_ROW_KERNEL(Plain, )
#if defined(__x86_64__)
VZ_PALETTE_ROW_KERNELS(Ssse3, __attribute__((target("ssse3"))))
VZ_PALETTE_ROW_KERNELS(Avx2, __attribute__((target("avx2"))))
#define VZ_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
VZ_PALETTE_ROW_KERNELS(Avx512, VZ_AVX512)
VZ_RGB555_ROW_KERNEL(Avx512, VZ_AVX512)
#undef VZ_AVX512
#endif

#undef VZ_PALETTE_ROW_KERNELS
#undef VZ_RGB555_ROW_KERNEL
#undef VZ_ALWAYS_INLINE

struct KernelChoice {
    bool (*supported)();
    PixelRowKernels kernels;
};

bool always() {
    return true;
}

#if defined(__x86_64__)
bool hasSsse3() {
    return __builtin_cpu_supports("ssse3");
}
bool hasAvx2() {
    return __builtin_cpu_supports("avx2");
}
bool hasAvx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}
#endif

const KernelChoice CHOICES[] = {
#if defined(__x86_64__)
    {hasAvx512, {"avx512", grayRowAvx512, paletteRowAvx512, rgb555RowAvx512}},
    {hasAvx2, {"avx2", grayRowAvx2, paletteRowAvx2, rgb555RowAvx2}},
    {hasSsse3, {"ssse3", grayRowSsse3, paletteRowSsse3, rgb555RowSsse3}},
#endif
    {always, {"plain", grayRowPlain, paletteRowPlain, rgb555RowPlain}},
};
constexpr size_t CHOICE_COUNT = sizeof CHOICES / sizeof CHOICES[0];

struct SupportedKernels {
    PixelRowKernels list[CHOICE_COUNT];
    size_t count = 0;
};

SupportedKernels findSupported() {
    SupportedKernels found;
    for (const KernelChoice& c : CHOICES) {
        if (c.supported()) found.list[found.count++] = c.kernels;
    }
    return found;
}

}  // namespace

std::span<const PixelRowKernels> supportedPixelRowKernels() {
    static const SupportedKernels found = findSupported();
    return {found.list, found.count};
}

const PixelRowKernels& pixelRowKernels() {
    return supportedPixelRowKernels().front();
}

}  // namespace vz::platform
