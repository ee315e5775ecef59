// The digests, encodings and random bytes that the sign-in checks need
// (HTTP Digest, WS-Security UsernameToken), from OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vzcamd {

enum class HashKind { md5, sha1, sha256 };

// The raw digest bytes of the text.
std::string digestBytes(HashKind kind, std::string_view text);
// The same in lower-case hexadecimal, as HTTP Digest writes it.
std::string digestHex(HashKind kind, std::string_view text);

std::string base64Encode(std::string_view bytes);
// False on text that is not base64 (whitespace is not allowed).
bool base64Decode(std::string_view text, std::string& bytes);

// Bytes from the system's random source.
std::string randomBytes(size_t count);
std::string hexOf(std::string_view bytes);

// Compares without leaking where the first difference lies.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace vzcamd
