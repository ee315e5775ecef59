// Failures of library calls and of the tool's own work, as exceptions inside
// the tool (the library itself only returns codes).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vzcam/error_codes.h"

namespace vzcam_cli {

class CameraCallError : public std::runtime_error {
  public:
    // Takes the library's detail (VzLastErrorDetail) at once, before any
    // other call replaces it.
    CameraCallError(std::string call, int16_t code);
    const std::string& call() const { return call_; }
    int16_t code() const { return code_; }
    const std::string& detail() const { return detail_; }
    // A remote handle whose server sent nothing for the silence limit: the
    // code is that of a failed connection, the detail says it was a silence.
    bool timedOut() const;
    // What failed on which target and why, when the tool can say more than
    // the code: "cannot connect to 127.0.0.1:5199: Connection refused".
    const std::string& description() const { return description_; }
    void describe(std::string description) { description_ = std::move(description); }
    // The kind of handle the call was made on, once known.
    void setSide(CodeSide side) { side_ = side; }
    CodeSide side() const { return side_; }
    // "VZOPEN failed: VZERR_CAMERAOPEN (1002): the camera link cannot be
    // opened", the meaning fitted to the side; a silence is said to be one.
    std::string message() const;

  private:
    std::string call_;
    int16_t code_;
    std::string detail_;
    std::string description_;
    CodeSide side_ = CodeSide::Either;
};

// A failure that is not a library code: a file that cannot be written, a
// server that does not start, a camera that does not settle.
class ToolFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws CameraCallError when code is not VZERR_OK.
void checkCall(const char* call, int16_t code);

}  // namespace vzcam_cli
