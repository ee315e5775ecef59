// The library's result codes by number: name and meaning, for messages. The
// texts come from the library (VzErrorName, VzErrorText).
#pragma once

#include <cstdint>
#include <string>

namespace vzcam_cli {

// Whose failure a code reports. The library's meaning of a code that a
// local and a remote handle both answer covers both ("the camera link
// cannot be opened (remote: the server has no camera)"); a message about
// one handle says the half that fits it.
enum class CodeSide { Either, Local, Remote };

struct ResultCodeInfo {
    int16_t code;
    const char* name;
    std::string meaning;
};

// The entry for code; the library's "VZERR_UNKNOWN" entry when the code has
// none.
ResultCodeInfo describeResultCode(int16_t code, CodeSide side = CodeSide::Either);

// "VZERR_CONNECT (1014): the connection to the server fails".
std::string resultCodeText(int16_t code, CodeSide side = CodeSide::Either);

}  // namespace vzcam_cli
