// The library's handles as the tests use them: opened in the constructor,
// closed however the test ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "include/vzcam.h"

namespace vzcamd_test {

class CameraHandle {
  public:
    explicit CameraHandle(const std::string& cameraName, const char* helloText = "vzcamd test")
        : openResult_(VZOPEN(cameraName.c_str(), helloText, 0, &handle_)) {}
    ~CameraHandle() { close(); }
    CameraHandle(const CameraHandle&) = delete;
    CameraHandle& operator=(const CameraHandle&) = delete;

    int16_t openResult() const { return openResult_; }
    int16_t handle() const { return handle_; }
    void close() {
        if (openResult_ == VZERR_OK) VZCLOSE(handle_);
        openResult_ = -1;
    }

  private:
    int16_t handle_ = -1;
    int16_t openResult_;
};

inline bool sameBytes(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

}  // namespace vzcamd_test
