/*
 * Makes text from a peer fit for a single log line. peerText walks the first limit bytes, copies
 * printable ASCII and valid UTF-8, and escapes the rest. Both it and utf8SequenceLength rely on
 * utf8Length, which judges sequences of two to four bytes and returns 0 for anything else, ASCII
 * included.
 */
#include "vzcamd/peer_text.h"

namespace vzcamd {

namespace {

// Overlong forms, surrogates and values past U+10FFFF are not valid: such
// bytes are shown as \xNN, one by one.
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    // Bounds for the second byte only; some lead bytes narrow them below. E0 80 80 would be an
    // overlong form, ED A0 80 the surrogate U+D800, and F4 90 80 80 is U+110000. Later bytes have
    // the full range 80 to BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid; this also keeps the reads below in
    // range.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

}  // namespace

size_t utf8SequenceLength(std::string_view text, size_t at) {
    if (at >= text.size()) return 0;
    if (static_cast<unsigned char>(text[at]) < 0x80) return 1;
    return utf8Length(text, at);
}

std::string peerText(std::string_view text, size_t limit) {
    // The cut counts bytes and may split a character, whose remaining bytes are then escaped: "é"
    // cut after its first byte shows as \xC3.
    const std::string_view shown = text.substr(0, limit);
    std::string out;
    out.reserve(shown.size() + 16);
    for (size_t at = 0; at < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[at]);
        if (byte == '"' || byte == '\\') {
            // Escaping the backslash keeps a peer's literal \x0A distinct from an escaped line
            // feed.
            out += '\\';
            out += static_cast<char>(byte);
            ++at;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++at;
        } else if (const size_t length = byte >= 0x80 ? utf8Length(shown, at) : 0; length > 0) {
            // U+0080..U+009F are control characters too (C1), and U+2028,
            // U+2029 break lines in some viewers.
            const std::string_view sequence = shown.substr(at, length);
            // U+0080 to U+009F are C2 80 to C2 9F. The second byte exists, since utf8Length has
            // accepted the sequence.
            const bool c1 = byte == 0xC2 && static_cast<unsigned char>(shown[at + 1]) < 0xA0;
            const bool separator = sequence == "\u2028" || sequence == "\u2029";
            if (c1 || separator) {
                for (char c : sequence) appendEscaped(out, static_cast<unsigned char>(c));
            } else {
                out += sequence;
            }
            at += length;
        } else {
            // Control bytes, DEL and invalid bytes come here. Moving on by one byte lets a valid
            // character right after a bad byte still be recognised.
            appendEscaped(out, byte);
            ++at;
        }
    }
    if (text.size() > limit) {
        out += "\u2026(";
        out += std::to_string(text.size());
        out += " bytes)";
    }
    return out;
}

}  // namespace vzcamd
