#include "vzcam/error_codes.h"

#include "include/vzcam.h"

namespace vzcam_cli {

ResultCodeInfo describeResultCode(int16_t code) {
    return {code, VzErrorName(code), VzErrorText(code)};
}

std::string resultCodeText(int16_t code) {
    const ResultCodeInfo info = describeResultCode(code);
    return std::string(info.name) + " (" + std::to_string(info.code) + "): " + info.meaning;
}

}  // namespace vzcam_cli
