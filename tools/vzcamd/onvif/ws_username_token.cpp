/*
 * Decides whether a SOAP request's UsernameToken signs a user in. UsernameTokenChecker::check
 * tests in a fixed order: user, password type, nonce, created time, digest, clock skew, and last
 * whether the token was seen before. A token reaches the cache only after the digest and skew
 * tests, so one refused earlier takes no room there. The cache is two members kept in step: seen_
 * finds a token by its SHA-256 key, and seenOrder_ holds the same keys in order of arrival, so
 * that forgetExpired can drop them from the front.
 */
#include "vzcamd/onvif/ws_username_token.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "vzcamd/hashes.h"

namespace vzcamd::onvif {

namespace {

constexpr std::string_view DIGEST_TYPE_SUFFIX = "#PasswordDigest";
// Replay entries kept at most; a flood of fresh tokens beyond that pushes
// out the oldest.
constexpr size_t SEEN_LIMIT = 65536;
// How long after its first use a token may still come again.
constexpr auto BURST = std::chrono::seconds(2);
// Times one token may be seen within its burst.
constexpr uint8_t BURST_USES = 8;

// SHA-256 as a fixed array, which serves as a map key and compares by value without a heap
// allocation. The copy is bounded by both sizes, so it cannot overrun either one.
std::array<unsigned char, 32> digestArray(std::string_view bytes) {
    const std::string digest = digestBytes(HashKind::sha256, bytes);
    std::array<unsigned char, 32> out{};
    std::copy_n(digest.begin(), std::min(digest.size(), out.size()), out.begin());
    return out;
}

// Takes a field of exactly that many characters off the front of text. from_chars stops at the
// first character it cannot use, so comparing end with the field's end refuses "2a" where two
// digits are due. On failure text is unchanged, though value may have been written.
bool readNumber(std::string_view& text, size_t digits, int& value) {
    if (text.size() < digits) return false;
    auto [end, err] = std::from_chars(text.data(), text.data() + digits, value);
    if (err != std::errc() || end != text.data() + digits) return false;
    text.remove_prefix(digits);
    return true;
}

bool expect(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

const char* tokenVerdictText(TokenVerdict verdict) {
    switch (verdict) {
        case TokenVerdict::accepted:
            return "accepted";
        case TokenVerdict::unknownUser:
            return "unknown user";
        case TokenVerdict::wrongPassword:
            return "wrong password";
        case TokenVerdict::notDigest:
            return "password not sent as PasswordDigest";
        case TokenVerdict::badNonce:
            return "nonce missing or not Base64";
        case TokenVerdict::badCreated:
            return "created time missing or malformed";
        case TokenVerdict::skewed:
            return "created time too far from the server's clock";
        case TokenVerdict::replayed:
            return "token replayed";
    }
    // Reached only by a value outside the enumeration; with no default label, a compiler can warn
    // when a new verdict lacks its text.
    return "?";
}

// Consumes text from the left, one field at a time, and accepts only if nothing remains. time is
// written on success alone.
bool parseDateTime(std::string_view text, std::chrono::system_clock::time_point& time) {
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readNumber(text, 4, year) || !expect(text, '-') || !readNumber(text, 2, month) ||
        !expect(text, '-') || !readNumber(text, 2, day) || !expect(text, 'T') ||
        !readNumber(text, 2, hour) || !expect(text, ':') || !readNumber(text, 2, minute) ||
        !expect(text, ':') || !readNumber(text, 2, second)) {
        return false;
    }
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        // The fraction is checked for form and then dropped, so the result has whole seconds:
        // "22:12:31.999Z" gives 22:12:31.
        if (digits == 0 || digits > 9) return false;
        text.remove_prefix(digits);
    }
    long offsetSeconds = 0;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const long sign = text.front() == '+' ? 1 : -1;
        text.remove_prefix(1);
        int offsetHours = 0, offsetMinutes = 0;
        if (!readNumber(text, 2, offsetHours) || !expect(text, ':') ||
            !readNumber(text, 2, offsetMinutes) || offsetHours > 14 || offsetMinutes > 59) {
            return false;
        }
        // Local time is UTC plus the offset, so the offset is subtracted below: 12:00:00+02:00 has
        // 7200 here and becomes 10:00:00 UTC.
        offsetSeconds = sign * (offsetHours * 3600L + offsetMinutes * 60L);
    } else if (!expect(text, 'Z')) {
        return false;
    }
    // The clock counts nanoseconds, about 292 years either side of 1970: a
    // year outside these bounds would overflow it, and no token's Created
    // comes from before 1970.
    if (!text.empty() || year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 ||
        day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC whatever the server's time zone; mktime would shift them by
    // it. Second 60, a leap second, rolls over into the next minute.
    const time_t utc = timegm(&parts);
    time = std::chrono::system_clock::from_time_t(utc - offsetSeconds);
    return true;
}

size_t UsernameTokenChecker::bytesPerToken() {
    // A map node and an order entry; the allocator's own overhead aside.
    return sizeof(std::pair<const TokenKey, FirstUse>) + 4 * sizeof(void*) +
           sizeof(std::pair<Clock::time_point, TokenKey>);
}

UsernameTokenChecker::UsernameTokenChecker(const UserList& users, std::chrono::seconds allowedSkew)
    : users_(users), allowedSkew_(allowedSkew) {}

// A token may be created up to the allowed skew ahead of the clock and stays acceptable until as
// long after its created time, hence twice the skew: with 300 s, one first seen at t may pass the
// skew test until t + 600 s. Dropping its entry sooner would let it count as new again.
void UsernameTokenChecker::forgetExpired(Clock::time_point now) {
    while (!seenOrder_.empty() &&
           (seenOrder_.front().first < now - 2 * allowedSkew_ || seenOrder_.size() > SEEN_LIMIT)) {
        seen_.erase(seenOrder_.front().second);
        seenOrder_.pop_front();
    }
}

TokenVerdict UsernameTokenChecker::check(const UsernameToken& token, UserRef& user,
                                         Clock::time_point now, Use use, std::string_view message) {
    // Cleared first, so that no refusal leaves the caller with a user.
    user = nullptr;
    UserRef entry = users_.find(token.username);
    if (entry == nullptr) return TokenVerdict::unknownUser;
    if (!token.passwordType.ends_with(DIGEST_TYPE_SUFFIX)) return TokenVerdict::notDigest;
    std::string nonce;
    // Checked before decoding, so a huge nonce costs no copy.
    if (token.nonce.empty() || token.nonce.size() > (NONCE_BYTES_MAX + 2) / 3 * 4 ||
        !base64Decode(token.nonce, nonce) || nonce.size() > NONCE_BYTES_MAX) {
        return TokenVerdict::badNonce;
    }
    Clock::time_point created;
    if (!parseDateTime(token.created, created)) return TokenVerdict::badCreated;
    const std::string expected =
        base64Encode(digestBytes(HashKind::sha1, nonce + token.created + entry->password));
    if (!sameSecret(expected, token.password)) return TokenVerdict::wrongPassword;
    if (created > now + allowedSkew_ || created < now - allowedSkew_) return TokenVerdict::skewed;
    forgetExpired(now);
    std::string identity = token.username;
    // The zero bytes keep the fields apart: without them user "ab" with nonce "c" would give the
    // same key as user "a" with nonce "bc".
    identity += '\0';
    identity += token.nonce;
    identity += '\0';
    identity += token.created;
    const TokenKey key = digestArray(identity);
    const auto messageDigest = digestArray(message);
    // Inserts only when the key is new. For a known token the stored entry stays as it was, so
    // later requests are compared with the first one and not with the latest.
    auto [found, first] = seen_.try_emplace(key, FirstUse{now, use, messageDigest});
    if (!first) {
        FirstUse& seen = found->second;
        // A Stop may follow anything: libonvif ends a move under the
        // move's own token, and a Stop gives whoever holds the token no more.
        const bool alike = (use == Use::read && seen.use == Use::read) || use == Use::stop;
        const bool repeat =
            use == Use::idempotent && seen.use == Use::idempotent && seen.message == messageDigest;
        // uses starts at 1 for the first request, so the eighth is the last one accepted. The time
        // is measured from the first use and is not moved by repeats, so a steady stream of them
        // cannot stretch the burst.
        if (!(alike || repeat) || now - seen.at > BURST || seen.uses >= BURST_USES) {
            return TokenVerdict::replayed;
        }
        ++seen.uses;
    } else {
        // Each new map entry gets exactly one order entry; without it forgetExpired would never
        // erase the key from seen_.
        seenOrder_.emplace_back(now, key);
    }
    user = entry;
    return TokenVerdict::accepted;
}

}  // namespace vzcamd::onvif
