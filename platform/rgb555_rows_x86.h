// 5-5-5 rows widened to the canvas layout with hand-written x86 vector code:
// the vectoriser's form (split into byte planes, then interleave) costs two
// passes through memory and a long chain of byte shuffles without AVX-512's
// byte permutes, while one pass of shifts, masks and one in-lane shuffle
// per four pixels keeps up with the memory on AVX2.
#pragma once

#include <cstdint>

namespace vz::platform {

#if defined(__x86_64__)
// Each needs the instruction set in its name (SSSE3 for the byte shuffle).
void rgb555RowSsse3(const uint8_t* src, int32_t count, uint8_t* out);
void rgb555RowAvx2(const uint8_t* src, int32_t count, uint8_t* out);
#endif

}  // namespace vz::platform
