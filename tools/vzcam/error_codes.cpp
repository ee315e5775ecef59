/*
 * Turns a numeric result code into its library name and meaning, first cutting a two-sided meaning
 * down to the half the caller asks for.
 */
#include "vzcam/error_codes.h"

#include "include/vzcam.h"

namespace vzcam_cli {
namespace {

constexpr const char* remoteHalf = " (remote: ";

// The library writes a meaning of both kinds of handle as
// "LOCAL (remote: REMOTE)".
std::string meaningFor(const std::string& meaning, CodeSide side) {
    const size_t split = meaning.find(remoteHalf);
    if (side == CodeSide::Either || split == std::string::npos || meaning.back() != ')')
        return meaning;
    if (side == CodeSide::Local) return meaning.substr(0, split);
    const size_t start = split + std::char_traits<char>::length(remoteHalf);
    // For "A (remote: B)" split is 1 and the marker is 10 long, so start is 11; the count of 13 -
    // 1 - 11 leaves out the closing parenthesis.
    return meaning.substr(start, meaning.size() - 1 - start);
}

}  // namespace

ResultCodeInfo describeResultCode(int16_t code, CodeSide side) {
    return {code, VzErrorName(code), meaningFor(VzErrorText(code), side)};
}

std::string resultCodeText(int16_t code, CodeSide side) {
    const ResultCodeInfo info = describeResultCode(code, side);
    return std::string(info.name) + " (" + std::to_string(info.code) + "): " + info.meaning;
}

}  // namespace vzcam_cli
