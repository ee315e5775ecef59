#include "vzcam/camera_call.h"

#include "include/vzcam.h"
#include "vzcam/error_codes.h"

namespace vzcam_cli {

namespace {
constexpr const char* silenceDetail = "timed out";
}  // namespace

CameraCallError::CameraCallError(std::string call, int16_t code)
    : std::runtime_error(call + " failed: " + resultCodeText(code)),
      call_(std::move(call)),
      code_(code),
      detail_(VzLastErrorDetail()) {}

bool CameraCallError::timedOut() const {
    return code_ == VZERR_CONNECT && detail_.rfind(silenceDetail, 0) == 0;
}

std::string CameraCallError::message() const {
    // The code's own meaning, a failed connection, would say the opposite
    // of what happened: the server took the connection and then went quiet.
    if (timedOut())
        return call_ + " timed out: " + VzErrorName(code_) + " (" + std::to_string(code_) + ")";
    return call_ + " failed: " + resultCodeText(code_, side_);
}

void checkCall(const char* call, int16_t code) {
    if (code != VZERR_OK) throw CameraCallError(call, code);
}

}  // namespace vzcam_cli
