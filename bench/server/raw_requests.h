// The camera protocol's requests as raw bytes, as the library sends them.
#pragma once

#include <cstdint>
#include <vector>

namespace vzcamd_bench {

std::vector<uint8_t> helloRequest();
std::vector<uint8_t> statusRequest();
// A capture of 640 x 480 x 24.
std::vector<uint8_t> captureRequest();

}  // namespace vzcamd_bench
