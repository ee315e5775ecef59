/*
 * Wraps OpenSSL's digests, base64 and random source in functions on strings that hold raw bytes as
 * well as text. digestHex is digestBytes followed by hexOf. The functions share no state. A failed
 * digest or random draw throws, while base64Decode reports bad input by returning false.
 */
#include "vzcamd/hashes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vzcamd {

namespace {

const EVP_MD* algorithmOf(HashKind kind) {
    switch (kind) {
        case HashKind::md5:
            return EVP_md5();
        case HashKind::sha1:
            return EVP_sha1();
        case HashKind::sha256:
            return EVP_sha256();
    }
    return EVP_sha256();
}

}  // namespace

std::string digestBytes(HashKind kind, std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), out, &length, algorithmOf(kind), nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative, and shifting it would give a negative index. Byte 0xAF
        // gives 10 and 15, written "af".
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

std::string digestHex(HashKind kind, std::string_view text) {
    return hexOf(digestBytes(kind, text));
}

std::string base64Encode(std::string_view bytes) {
    // Every started group of 3 bytes takes 4 characters: 5 bytes give 4 * (7 / 3) = 8. The
    // terminating zero that EVP_EncodeBlock adds falls on the string's own terminator and is not
    // counted in n.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

bool base64Decode(std::string_view text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    // EVP_DecodeBlock skips whitespace at the ends by itself, so the characters are checked before
    // it runs.
    for (const char c : text) {
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!valid) return false;
    }
    // From here on bytes is overwritten, even if decoding then fails; the earlier refusals leave
    // it as it was.
    bytes.assign(3 * text.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t length = static_cast<size_t>(n);
    // "TWE=" decodes to n = 3, and its one padding character brings the length down to 2.
    if (text.ends_with("==")) {
        length -= 2;
    } else if (text.ends_with("=")) {
        length -= 1;
    }
    bytes.resize(length);
    return true;
}

std::string randomBytes(size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}

bool sameSecret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads a.size() bytes from both sides, so the sizes must be equal before it is
    // called.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vzcamd
