#include "vzcamd/http/http_framing.h"

#include <strings.h>

#include <vector>

namespace vzcamd::http {

namespace {

bool named(std::string_view key, std::string_view name) {
    return key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Every element of every field of that name, in order; a list may be split
// over several fields, and empty elements count for nothing.
std::vector<std::string_view> elements(const HeaderList& headers, std::string_view name,
                                       size_t& fields) {
    std::vector<std::string_view> found;
    fields = 0;
    for (const auto& [key, value] : headers) {
        if (!named(key, name)) continue;
        ++fields;
        std::string_view rest = value;
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view element = trimmed(rest.substr(0, comma));
            if (!element.empty()) found.push_back(element);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return found;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

unsigned framingFault(const HeaderList& headers, std::string_view version) {
    size_t hosts = 0;
    for (const auto& entry : headers) {
        if (named(entry.first, "Host")) ++hosts;
    }
    // Two hosts leave it open which one the request is for. MHD's own
    // strictness would refuse a missing one too, but its refusal sends its
    // head twice, so the check is made here with the others.
    if (hosts > 1 || (hosts == 0 && version != "HTTP/1.0")) return 400;

    size_t lengthFields = 0;
    const auto lengths = elements(headers, "Content-Length", lengthFields);
    if (lengthFields > 0 && lengths.empty()) return 400;
    for (const auto length : lengths) {
        // Repeats of one value are one length; any other difference is two.
        if (!allDigits(length) || length != lengths.front()) return 400;
    }

    size_t codingFields = 0;
    const auto codings = elements(headers, "Transfer-Encoding", codingFields);
    if (codingFields == 0) return 0;
    if (codings.empty()) return 400;
    // Only a last chunked ends the body where the sender meant it to.
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
        if (named(codings[i], "chunked")) return 400;
    }
    for (const auto coding : codings) {
        if (!named(coding, "chunked")) return 501;
    }
    // A length beside the coding is what smuggling rides on, and an HTTP/1.0
    // reader does not know the coding at all: either would end the body
    // elsewhere.
    if (lengthFields > 0 || version == "HTTP/1.0") return 400;
    return 0;
}

}  // namespace vzcamd::http
