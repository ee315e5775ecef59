/*
 * Parses Digest credentials, checks them against the user list and builds the 401 challenges. A
 * nonce handed out in a challenge comes back in the client's header, where the check recomputes
 * the response hash first and only then looks at the nonce's signature, age and use count. That
 * order tells a right password on an expired nonce apart from a wrong password. The nonce carries
 * its own time and signature, so the only state that changes between requests is the table of
 * counts already used.
 */
#include "vzcamd/http/http_digest.h"

#include <strings.h>

#include <charconv>

#include "vzcamd/hashes.h"

namespace vzcamd::http {

namespace {

// Longer headers are turned away before any parsing, which bounds the strings and map entries one
// request can create.
constexpr size_t AUTHORIZATION_LIMIT = 4096;
// Nonces remembered at once; past it the oldest are forgotten (their next
// use is then answered stale).
constexpr size_t NONCES_REMEMBERED = 4096;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

void skipSpaces(std::string_view& text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
}

// Stops at '=', ',' or a blank and leaves that character for the caller to judge. An empty token
// gives false, so a key with nothing after its '=' makes the whole header malformed.
bool readToken(std::string_view& text, std::string& out) {
    size_t n = 0;
    while (n < text.size() && text[n] != '=' && text[n] != ',' && !isSpace(text[n])) ++n;
    out.assign(text.substr(0, n));
    text.remove_prefix(n);
    return n > 0;
}

// The caller must have seen the opening quote, as it is dropped unchecked. A backslash makes the
// next character literal, and text that ends before the closing quote gives false.
bool readQuoted(std::string_view& text, std::string& out) {
    text.remove_prefix(1);  // the opening quote
    out.clear();
    while (!text.empty()) {
        char c = text.front();
        text.remove_prefix(1);
        if (c == '"') return true;
        if (c == '\\') {
            if (text.empty()) return false;
            c = text.front();
            text.remove_prefix(1);
        }
        out.push_back(c);
    }
    return false;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

const std::string* field(const std::map<std::string, std::string>& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// A missing algorithm means MD5, the standard's default. On false, kind is left as it was.
bool algorithmOf(const std::map<std::string, std::string>& fields, HashKind& kind) {
    const std::string* name = field(fields, "algorithm");
    if (name == nullptr || strcasecmp(name->c_str(), "MD5") == 0) {
        kind = HashKind::md5;
        return true;
    }
    if (strcasecmp(name->c_str(), "SHA-256") == 0) {
        kind = HashKind::sha256;
        return true;
    }
    return false;
}

long long secondsOf(DigestAuthenticator::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string challengeFor(const std::string& realm, const std::string& nonce, const char* algorithm,
                         bool stale) {
    return "Digest realm=\"" + realm + "\", qop=\"auth\", algorithm=" + algorithm + ", nonce=\"" +
           nonce + "\"" + (stale ? ", stale=true" : "");
}

// The request target's path, which is what the request line named.
std::string_view pathOf(std::string_view uri) {
    const size_t query = uri.find('?');
    return query == std::string_view::npos ? uri : uri.substr(0, query);
}

}  // namespace

bool parseDigestHeader(std::string_view header, std::map<std::string, std::string>& fields) {
    if (header.size() > AUTHORIZATION_LIMIT) return false;
    skipSpaces(header);
    // Seven is the scheme's six letters and one blank. The size test comes first so that neither
    // the comparison nor header[6] reads past the view.
    if (header.size() < 7 || strncasecmp(header.data(), "Digest", 6) != 0 || !isSpace(header[6])) {
        return false;
    }
    header.remove_prefix(7);
    fields.clear();
    while (true) {
        skipSpaces(header);
        if (header.empty()) break;
        std::string key;
        std::string value;
        if (!readToken(header, key)) return false;
        skipSpaces(header);
        if (header.empty() || header.front() != '=') return false;
        header.remove_prefix(1);
        skipSpaces(header);
        if (!header.empty() && header.front() == '"') {
            if (!readQuoted(header, value)) return false;
        } else if (!readToken(header, value)) {
            return false;
        }
        // A repeated key overwrites the earlier value, so the last one counts.
        fields[lower(key)] = value;
        skipSpaces(header);
        if (header.empty()) break;
        if (header.front() != ',') return false;
        // One trailing comma is accepted, since the loop then finds the header empty and ends. Two
        // commas in a row fail on the empty key.
        header.remove_prefix(1);
    }
    return !fields.empty();
}

// The user list is kept by reference and must outlive this object. The secret is drawn for each
// instance, so a nonce signed by another instance does not verify here.
DigestAuthenticator::DigestAuthenticator(const UserList& users, std::string realm,
                                         std::chrono::seconds nonceLifetime)
    : users_(users),
      realm_(std::move(realm)),
      nonceLifetime_(nonceLifetime),
      secret_(randomBytes(32)) {}

// The form is time.salt.signature, where the signature is the first 32 hex digits of the hash. The
// salt sets apart nonces made within the same second.
std::string DigestAuthenticator::nonceAt(Clock::time_point now) const {
    const std::string time = std::to_string(secondsOf(now));
    const std::string salt = hexOf(randomBytes(8));
    const std::string signature =
        digestHex(HashKind::sha256, secret_ + ":" + time + ":" + salt).substr(0, 32);
    return time + "." + salt + "." + signature;
}

bool DigestAuthenticator::nonceFresh(const std::string& nonce, Clock::time_point now,
                                     bool& signedByUs) const {
    signedByUs = false;
    const size_t first = nonce.find('.');
    // A missing first dot is passed on as npos, so the one test below covers both dots and npos +
    // 1 never wraps to a search from the start.
    const size_t second = first == std::string::npos ? first : nonce.find('.', first + 1);
    if (second == std::string::npos) return false;
    const std::string time = nonce.substr(0, first);
    const std::string salt = nonce.substr(first + 1, second - first - 1);
    const std::string expected =
        digestHex(HashKind::sha256, secret_ + ":" + time + ":" + salt).substr(0, 32);
    if (!sameSecret(expected, nonce.substr(second + 1))) return false;
    signedByUs = true;
    long long issued = 0;
    auto [end, err] = std::from_chars(time.data(), time.data() + time.size(), issued);
    if (err != std::errc() || end != time.data() + time.size()) return false;
    const long long age = secondsOf(now) - issued;
    // A negative age, as after the clock was set back, is not fresh. The limit itself still is:
    // with a lifetime of 300 seconds, 300 passes and 301 does not.
    return age >= 0 && age <= nonceLifetime_.count();
}

// The map is ordered by nonce text, which begins with the issue time in seconds. While those times
// have equally many digits, text order is time order, so begin() is the oldest entry.
bool DigestAuthenticator::countSeen(const std::string& nonce, const std::string& count,
                                    Clock::time_point now) {
    if (countsSeen_.size() >= NONCES_REMEMBERED) {
        // Forget expired nonces first; if every one is fresh, the oldest go.
        std::erase_if(countsSeen_, [&](const auto& entry) {
            bool ours = false;
            return !nonceFresh(entry.first, now, ours);
        });
        while (countsSeen_.size() >= NONCES_REMEMBERED) countsSeen_.erase(countsSeen_.begin());
    }
    // Recording and testing are one step: insert reports false in second when the count was
    // already there, which makes this return true. Counts are compared as text.
    return !countsSeen_[nonce].insert(count).second;
}

DigestOutcome DigestAuthenticator::check(const HttpRequest& request, Clock::time_point now) {
    const std::string* header = request.header("Authorization");
    // The default outcome is neither signed in nor failed, so a client's first request without
    // credentials is not held against it.
    if (header == nullptr) return {};
    DigestOutcome refused;
    refused.failed = true;
    std::map<std::string, std::string> fields;
    if (!parseDigestHeader(*header, fields)) return refused;
    const std::string* name = field(fields, "username");
    const std::string* realm = field(fields, "realm");
    const std::string* nonce = field(fields, "nonce");
    const std::string* uri = field(fields, "uri");
    const std::string* response = field(fields, "response");
    const std::string* qop = field(fields, "qop");
    const std::string* count = field(fields, "nc");
    const std::string* clientNonce = field(fields, "cnonce");
    if (!name || !realm || !nonce || !uri || !response || !qop || !count || !clientNonce)
        return refused;
    HashKind kind{};
    if (*realm != realm_ || *qop != "auth" || !algorithmOf(fields, kind)) return refused;
    // The client's uri may carry a query that request.path lacks, so /a?x=1 matches /a here. The
    // hash below still covers the uri exactly as sent.
    if (pathOf(*uri) != pathOf(request.path)) return refused;
    const UserRef user = users_.find(*name);
    if (user == nullptr) return refused;
    const std::string ha1 = digestHex(kind, user->name + ":" + realm_ + ":" + user->password);
    const std::string ha2 = digestHex(kind, request.method + ":" + *uri);
    const std::string expected = digestHex(
        kind, ha1 + ":" + *nonce + ":" + *count + ":" + *clientNonce + ":" + *qop + ":" + ha2);
    // Clients may send their hex digits in upper case, so the response is lowered before the
    // comparison.
    if (!sameSecret(expected, lower(*response))) return refused;
    bool signedByUs = false;
    // The password has matched by now. An expired nonce of this server yields stale without
    // failed; a nonce with a wrong signature yields failed without stale.
    if (!nonceFresh(*nonce, now, signedByUs)) return {nullptr, signedByUs, !signedByUs};
    // The same nonce and count again is a replay of a request already served.
    if (countSeen(*nonce, *count, now)) return refused;
    return {user, false, false};
}

HttpResponse DigestAuthenticator::unauthorized(bool stale, Clock::time_point now) const {
    HttpResponse response = textResponse(401, "sign-in required\n");
    // Both challenges can share one nonce because its signature does not depend on the algorithm
    // the client picks.
    const std::string nonce = nonceAt(now);
    response.headers.emplace_back("WWW-Authenticate", challengeFor(realm_, nonce, "MD5", stale));
    response.headers.emplace_back("WWW-Authenticate",
                                  challengeFor(realm_, nonce, "SHA-256", stale));
    return response;
}

std::string digestUserName(const HttpRequest& request) {
    const std::string* header = request.header("Authorization");
    std::map<std::string, std::string> fields;
    if (header == nullptr || !parseDigestHeader(*header, fields)) return {};
    const std::string* name = field(fields, "username");
    return name ? *name : std::string();
}

}  // namespace vzcamd::http
