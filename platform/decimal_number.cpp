/*
 * A single forward pass checks the bound before each read, so the text needs no terminating NUL
 * and an empty view gives 0.
 */
#include "platform/decimal_number.h"

namespace vz::platform {

int16_t readDecimal16(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;  // unsigned, so that an overlong number wraps instead of overflowing
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
        ++i;
    }
    if (negative) value = 0u - value;
    // Out-of-range numbers wrap rather than clamp: "40000" gives -25536, while "-5", negated to
    // 0xFFFFFFFB, keeps 0xFFFB, which is -5.
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
}

}  // namespace vz::platform
