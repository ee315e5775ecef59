// JPEG compression of video frames through libjpeg-turbo's TurboJPEG
// interface: one compressor, reused for every frame, on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vzcamd/video/video_frame.h"

namespace vzcamd::video {

class JpegEncoder {
  public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // quality 1..100. Four-two-zero chroma, as every browser and player
    // decodes. False, with out empty, when the compressor fails.
    bool encode(const VideoFrame& frame, int quality, std::vector<uint8_t>& out);

  private:
    void* compressor_ = nullptr;  // a tjhandle, kept out of this header
    // The worst case of the last frame size, kept from frame to frame: a
    // fresh one each time (over half a megabyte at 640 x 480) was a mapping,
    // its zeroing and its page faults for every picture.
    std::unique_ptr<uint8_t[]> scratch_;
    size_t scratchSize_ = 0;
};

}  // namespace vzcamd::video
