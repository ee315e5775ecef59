// The camera protocol's requests as raw bytes, as the library sends them,
// and the loopback socket the benchmarks' raw clients send them on.
#pragma once

#include <cstdint>
#include <vector>

namespace vzcamd_bench {

// A connected loopback socket with Nagle off, -1 when refused; receiveBuffer,
// when given, is set before connecting, so that the window the server sees
// is that small.
int connectLoopback(uint16_t port, int receiveBuffer = 0);

std::vector<uint8_t> helloRequest();
std::vector<uint8_t> statusRequest();
// A capture of 640 x 480 x 24.
std::vector<uint8_t> captureRequest();

}  // namespace vzcamd_bench
