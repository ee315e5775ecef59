#include "vzcam/camera_call.h"

#include "include/vzcam.h"
#include "vzcam/error_codes.h"

namespace vzcam_cli {

CameraCallError::CameraCallError(std::string call, int16_t code)
    : std::runtime_error(call + " failed: " + resultCodeText(code)),
      call_(std::move(call)),
      code_(code),
      detail_(VzLastErrorDetail()) {}

void checkCall(const char* call, int16_t code) {
    if (code != VZERR_OK) throw CameraCallError(call, code);
}

}  // namespace vzcam_cli
