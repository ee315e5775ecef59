// Eight pixels a 128-bit lane, on 16-bit lanes:
//   blue and green: the two fields moved to the top of their own bytes
//     (w << 3 for blue, w << 6 for green) and their top three bits copied
//     below them (>> 5), which gives (v << 3) | (v >> 2) in each byte;
//   red: the field moved to the top of the low byte, the same copy.
// Byte shuffles from those two vectors then build the lane's 24 output
// bytes as one 16-byte and one 8-byte piece, ORed from the blue-green and
// the red shuffle. With AVX2 the shuffles work within each 128-bit half, so
// the upper half (pixels 8-15) builds its pieces the other way round (8
// bytes, then 16), and one cross-lane move joins the two 8-byte pieces: the
// 48 bytes of 16 pixels are three 16-byte stores at 16-byte steps, which
// split no cache line when the row starts on 16 bytes. The rest of the row
// is done one pixel at a time; nothing past the row is read or written.
#include "platform/rgb555_rows_x86.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstring>

namespace vz::platform {
namespace {

// The shuffle that gives byte `at` of the output of a lane's eight pixels
// (blue, green, red each) from the blue-green words, or, if `red`, from the
// red words; -128 (the top bit) gives zero.
constexpr int8_t pickByte(int at, bool red) {
    const int pixel = at / 3, channel = at % 3;
    if (red) return channel == 2 ? static_cast<int8_t>(2 * pixel) : -128;
    return channel < 2 ? static_cast<int8_t>(2 * pixel + channel) : -128;
}

// Output bytes [from, from + length) of a lane in a 16-byte shuffle, the
// rest zero.
constexpr void pickBytes(int8_t* mask, int from, int length, bool red) {
    for (int k = 0; k < 16; ++k) mask[k] = k < length ? pickByte(from + k, red) : -128;
}

// The four shuffles of a 256-bit step: the 16-byte piece and the 8-byte
// piece, each from blue-green and from red. The low half gives output bytes
// 0-15 and 16-23 of its pixels, the high half 8-23 and 0-7.
struct Shuffles {
    alignas(32) int8_t wide[2][32];    // [blue-green, red]
    alignas(32) int8_t narrow[2][32];  // [blue-green, red]
};

constexpr Shuffles makeShuffles() {
    Shuffles s{};
    for (int red = 0; red < 2; ++red) {
        pickBytes(s.wide[red], 0, 16, red);
        pickBytes(s.wide[red] + 16, 8, 16, red);
        pickBytes(s.narrow[red], 16, 8, red);
        pickBytes(s.narrow[red] + 16, 0, 8, red);
    }
    return s;
}

constexpr Shuffles SHUFFLES = makeShuffles();

inline void rgb555Pixel(const uint8_t* src, uint8_t* out) {
    uint16_t w;
    std::memcpy(&w, src, 2);
    const unsigned blue = w & 31u, green = (w >> 5) & 31u, red = (w >> 10) & 31u;
    out[0] = static_cast<uint8_t>((blue << 3) | (blue >> 2));
    out[1] = static_cast<uint8_t>((green << 3) | (green >> 2));
    out[2] = static_cast<uint8_t>((red << 3) | (red >> 2));
}

inline void rgb555Tail(const uint8_t* src, int32_t from, int32_t count, uint8_t* out) {
    for (int32_t i = from; i < count; ++i) rgb555Pixel(src + 2 * i, out + 3 * i);
}

}  // namespace

__attribute__((target("ssse3"))) void rgb555RowSsse3(const uint8_t* src, int32_t count,
                                                     uint8_t* out) {
    const __m128i blueMask = _mm_set1_epi16(0x00F8), greenMask = _mm_set1_epi16(0xF800);
    const __m128i lowBits = _mm_set1_epi16(0x0707), redMask = _mm_set1_epi16(0x00F8);
    const __m128i wideBg = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLES.wide[0]));
    const __m128i wideR = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLES.wide[1]));
    const __m128i narrowBg = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLES.narrow[0]));
    const __m128i narrowR = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLES.narrow[1]));
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i bgTop = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(w, 3), blueMask),
                                           _mm_and_si128(_mm_slli_epi16(w, 6), greenMask));
        const __m128i bg = _mm_or_si128(bgTop, _mm_and_si128(_mm_srli_epi16(bgTop, 5), lowBits));
        const __m128i rTop = _mm_and_si128(_mm_srli_epi16(w, 7), redMask);
        const __m128i r = _mm_or_si128(rTop, _mm_srli_epi16(rTop, 5));
        const __m128i wide = _mm_or_si128(_mm_shuffle_epi8(bg, wideBg), _mm_shuffle_epi8(r, wideR));
        const __m128i narrow =
            _mm_or_si128(_mm_shuffle_epi8(bg, narrowBg), _mm_shuffle_epi8(r, narrowR));
        uint8_t* o = out + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), wide);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), narrow);
    }
    rgb555Tail(src, i, count, out);
}

__attribute__((target("avx2"))) void rgb555RowAvx2(const uint8_t* src, int32_t count,
                                                   uint8_t* out) {
    const __m256i blueMask = _mm256_set1_epi16(0x00F8), greenMask = _mm256_set1_epi16(0xF800);
    const __m256i lowBits = _mm256_set1_epi16(0x0707), redMask = _mm256_set1_epi16(0x00F8);
    const __m256i wideBg = _mm256_load_si256(reinterpret_cast<const __m256i*>(SHUFFLES.wide[0]));
    const __m256i wideR = _mm256_load_si256(reinterpret_cast<const __m256i*>(SHUFFLES.wide[1]));
    const __m256i narrowBg =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(SHUFFLES.narrow[0]));
    const __m256i narrowR = _mm256_load_si256(reinterpret_cast<const __m256i*>(SHUFFLES.narrow[1]));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        const __m256i bgTop = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(w, 3), blueMask),
                                              _mm256_and_si256(_mm256_slli_epi16(w, 6), greenMask));
        const __m256i bg =
            _mm256_or_si256(bgTop, _mm256_and_si256(_mm256_srli_epi16(bgTop, 5), lowBits));
        const __m256i rTop = _mm256_and_si256(_mm256_srli_epi16(w, 7), redMask);
        const __m256i r = _mm256_or_si256(rTop, _mm256_srli_epi16(rTop, 5));
        // Output bytes 0-15 and 32-47.
        const __m256i wide =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, wideBg), _mm256_shuffle_epi8(r, wideR));
        // Bytes 16-23 in the low quarter, 24-31 in the third: moved together.
        const __m256i narrow =
            _mm256_or_si256(_mm256_shuffle_epi8(bg, narrowBg), _mm256_shuffle_epi8(r, narrowR));
        const __m128i middle = _mm256_castsi256_si128(_mm256_permute4x64_epi64(narrow, 0b1000));
        uint8_t* o = out + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(wide));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), middle);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_extracti128_si256(wide, 1));
    }
    rgb555Tail(src, i, count, out);
}

}  // namespace vz::platform

#endif
