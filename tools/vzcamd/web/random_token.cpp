/*
 * Turns kernel random bytes into hex text, and compares two strings without stopping at the first
 * difference.
 */
#include "web/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vzcamd::web {

namespace {

constexpr size_t TOKEN_BYTES = 32;

}  // namespace

std::string randomToken() {
    uint8_t bytes[TOKEN_BYTES];
    size_t have = 0;
    while (have < TOKEN_BYTES) {
        // getrandom may return fewer bytes than asked for, so each round fills on from have.
        const ssize_t got = ::getrandom(bytes + have, TOKEN_BYTES - have, 0);
        // A signal that interrupts the call is no failure; the same request is made again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::fprintf(stderr, "vzcamd: error: the kernel gives no random bytes\n");
            std::abort();
        }
        have += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * TOKEN_BYTES, '0');
    for (size_t i = 0; i < TOKEN_BYTES; ++i) {
        // High half first: byte 0x3F becomes "3f".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // The length is no secret: every token has the same one.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differing bits gather here and are never cleared, so one unequal byte anywhere leaves it
        // nonzero.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace vzcamd::web
