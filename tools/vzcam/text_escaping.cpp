/*
 * Checks text for valid UTF-8 and rewrites it for JSON or for a terminal. Everything rests on
 * utf8SequenceLength: the loops cut one sequence at a time off the front and treat a length of 0
 * as one bad byte, so that they move on in either case. withValidUtf8 walks a JSON value
 * recursively and builds a new one, while printableText turns what a terminal might act on into
 * visible escapes.
 */
#include "vzcam/text_escaping.h"

#include <cstdio>

namespace vzcam_cli {
namespace {

// The length of the valid UTF-8 sequence at the start of text, or 0.
size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so text must not be empty; the callers loop only while it is
    // not.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also guards the reads below.
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

std::string replacedInvalid(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const size_t n = utf8SequenceLength(text);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            // Only one byte is dropped, so that a good character after it survives: E2 82 41 gives
            // two replacement characters and then "A".
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

std::string hexBytes(std::string_view text) {
    std::string out;
    char pair[3];
    for (char c : text) {
        // Without the cast a negative char would be widened, and E9 would print as ffffffe9, cut
        // to "ff" by the buffer.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        out.append(pair);
    }
    return out;
}

void appendByteEscape(std::string& out, unsigned char byte) {
    // Room for the backslash, the x, two digits and the terminator.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out.append(escape);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const size_t n = utf8SequenceLength(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

nlohmann::json withValidUtf8(const nlohmann::json& body) {
    if (body.is_string()) {
        const std::string& text = body.get_ref<const std::string&>();
        return isValidUtf8(text) ? body : nlohmann::json(replacedInvalid(text));
    }
    if (body.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& item : body) out.push_back(withValidUtf8(item));
        return out;
    }
    // Numbers, booleans and null hold no text and pass unchanged.
    if (!body.is_object()) return body;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : body.items()) {
        const std::string safeKey = isValidUtf8(key) ? key : replacedInvalid(key);
        out[safeKey] = withValidUtf8(value);
        // Tests the original value, since the copy in out is already valid. A member "name" with
        // the bytes 41 FF gets a sibling "name_hex" of "41ff".
        if (value.is_string() && !isValidUtf8(value.get_ref<const std::string&>())) {
            out[safeKey + "_hex"] = hexBytes(value.get_ref<const std::string&>());
        }
    }
    return out;
}

std::string printableText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const unsigned char lead = static_cast<unsigned char>(text[0]);
        const size_t n = utf8SequenceLength(text);
        // The C1 controls are valid UTF-8, C2 80 to C2 9F, so the length alone does not reveal
        // them; C2 A0 and up are printable.
        const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (n == 1 && lead == '\\') {
            // Doubled so that a name that really contains the four characters \x1b differs from an
            // escaped ESC byte.
            out.append("\\\\");
        } else if (n == 0 || (n == 1 && (lead < 0x20 || lead == 0x7F)) || c1) {
            // A bad byte goes alone, so that the next one is judged afresh; a C1 control gives
            // both its bytes, as in \xc2\x9b.
            const size_t bytes = n == 0 ? 1 : n;
            for (size_t i = 0; i < bytes; ++i) {
                appendByteEscape(out, static_cast<unsigned char>(text[i]));
            }
            text.remove_prefix(bytes);
            // Skips the removal below, which would take nothing off for n == 0 and loop forever.
            continue;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace vzcam_cli
