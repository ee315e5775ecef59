/*
 * Turns a BGR video frame into JPEG bytes with one TurboJPEG compressor that lives as long as the
 * object. encode() checks its input, compresses into a scratch buffer kept between calls, then
 * copies the finished picture to the caller's vector. The compressor and the scratch buffer are
 * shared by successive calls, so calls must not overlap.
 */
#include "vzcamd/video/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>

#include "vzcamd/logging.h"
#include "vzcamd/metrics.h"

namespace vzcamd::video {

JpegEncoder::JpegEncoder() : compressor_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (compressor_) tjDestroy(static_cast<tjhandle>(compressor_));
}

bool JpegEncoder::encode(const VideoFrame& frame, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (!compressor_ || !frame.pixels) return false;
    // Compressed into a buffer of the worst-case size, so that TurboJPEG
    // never reallocates it behind our back; only the picture is copied out.
    const unsigned long bound = tjBufSize(frame.width, frame.height, TJSAMP_420);
    // Grows but never shrinks: a smaller frame after a larger one reuses the buffer.
    if (bound > scratchSize_) {
        scratch_.reset(new uint8_t[bound]);  // left uninitialised: written before read
        scratchSize_ = bound;
    }
    unsigned char* destination = scratch_.get();
    // Goes in as the room available and comes back as the length of the JPEG.
    unsigned long size = bound;
    const auto begun = std::chrono::steady_clock::now();
    // Quality is clamped, so 0 compresses as 1 and 150 as 100.
    const int result =
        tjCompress2(static_cast<tjhandle>(compressor_), frame.pixels->data(), frame.width,
                    static_cast<int>(frame.rowBytes()), frame.height, TJPF_BGR, &destination, &size,
                    TJSAMP_420, std::clamp(quality, 1, 100),
                    TJFLAG_NOREALLOC | (frame.bottomRowFirst ? TJFLAG_BOTTOMUP : 0));
    // Time spent on a failed compression counts too; framesEncoded rises on success alone.
    countUp(metrics().encoderMicroseconds,
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - begun)
                                      .count()));
    if (result != 0) {
        logAt(LogLevel::warn,
              "JPEG compression failed: ", tjGetErrorStr2(static_cast<tjhandle>(compressor_)));
        out.clear();
        return false;
    }
    out.assign(destination, destination + size);
    countUp(metrics().framesEncoded);
    return true;
}

}  // namespace vzcamd::video
