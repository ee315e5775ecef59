// The library's result codes by number: name and meaning, for messages. The
// texts come from the library (VzErrorName, VzErrorText).
#pragma once

#include <cstdint>
#include <string>

namespace vzcam_cli {

struct ResultCodeInfo {
    int16_t code;
    const char* name;
    const char* meaning;
};

// The entry for code; the library's "VZERR_UNKNOWN" entry when the code has
// none.
ResultCodeInfo describeResultCode(int16_t code);

// "VZERR_CONNECT (1014): the connection to the server fails".
std::string resultCodeText(int16_t code);

}  // namespace vzcam_cli
