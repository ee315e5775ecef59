// Matching a Probe against this device: types by namespace and name, scopes
// by the rule the probe names.
#include "vzcamd/onvif/discovery_probe.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace vzcamd::onvif {

namespace {

// A scope split the way the rfc3986 rule compares it.
struct ScopeParts {
    std::string scheme;
    std::string authority;
    // Views into the scope that was split, not copies: that string has to outlive the parts.
    std::vector<std::string_view> segments;
};

// The cast to unsigned char is needed because tolower is undefined for negative char values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "/a/b" gives "a" and "b", "/a/" gives "a" and an empty segment, and both "" and "/" give no
// segments.
std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty()) {
        const size_t slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
        if (path.empty()) segments.push_back({});  // a trailing slash
    }
    return segments;
}

std::optional<ScopeParts> splitScope(std::string_view scope) {
    const size_t colon = scope.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    ScopeParts parts;
    parts.scheme = scope.substr(0, colon);
    std::string_view rest = scope.substr(colon + 1);
    // Query and fragment go before the path is split, so they take no part in the comparison.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t end = rest.find('/');
        parts.authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    parts.segments = pathSegments(rest);
    // Segments are compared as written and dots are never resolved, so a scope with a "." or ".."
    // segment is refused whole.
    const bool dotted = std::any_of(parts.segments.begin(), parts.segments.end(),
                                    [](std::string_view s) { return s == "." || s == ".."; });
    if (dotted) return std::nullopt;
    return parts;
}

bool rfc3986Matches(std::string_view asked, std::string_view offered) {
    auto a = splitScope(asked);
    auto o = splitScope(offered);
    if (!a || !o) return false;
    // Scheme and authority ignore case; the path segments further down are compared exactly.
    if (!equalIgnoringCase(a->scheme, o->scheme) || !equalIgnoringCase(a->authority, o->authority))
        return false;
    // "onvif://www.onvif.org/name/" asks for the same as ".../name".
    if (!a->segments.empty() && a->segments.back().empty()) a->segments.pop_back();
    // The asked path must be a prefix in whole segments: "/a/b" matches "/a/b/c" but not "/a/bc".
    // This check also keeps std::equal from reading past the offered segments.
    if (a->segments.size() > o->segments.size()) return false;
    return std::equal(a->segments.begin(), a->segments.end(), o->segments.begin());
}

}  // namespace

bool scopeMatches(std::string_view asked, std::string_view offered, ScopeRule rule) {
    switch (rule) {
        case ScopeRule::rfc3986:
            return rfc3986Matches(asked, offered);
        case ScopeRule::strcmp0:
            return asked == offered;
        case ScopeRule::unknown:
            return false;
    }
    return false;
}

// all_of is true for an empty list, so a probe that leaves out types or scopes is not restricted
// by them. With no scopes asked, even an unknown scope rule does not stop a match.
bool probeMatches(const Probe& probe, const DeviceDescription& device) {
    const bool typesOffered =
        std::all_of(probe.types.begin(), probe.types.end(), [&](const QualifiedName& type) {
            return std::find(device.types.begin(), device.types.end(), type) != device.types.end();
        });
    if (!typesOffered) return false;
    // Each asked scope may be met by a different scope of the device.
    return std::all_of(probe.scopes.begin(), probe.scopes.end(), [&](const std::string& asked) {
        return std::any_of(device.scopes.begin(), device.scopes.end(), [&](const std::string& s) {
            return scopeMatches(asked, s, probe.scopeRule);
        });
    });
}

}  // namespace vzcamd::onvif
