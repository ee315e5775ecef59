// One viewer of GET /stream.mjpeg: a multipart/x-mixed-replace body, one
// JPEG picture a part. At most one picture waits besides the one being
// sent: a viewer that reads slowly skips pictures (the newest wins), so it
// costs the others nothing and holds no more than two pictures of memory.
// A viewer that stops reading altogether is closed by the HTTP server's
// connection timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vzcamd/http/http_types.h"
#include "vzcamd/video/jpeg_feed.h"

namespace vzcamd::video {

// The boundary between the parts, and the response's content type.
extern const char* const MJPEG_BOUNDARY;
std::string mjpegContentType();

// A part: its header and the picture, then the line end that closes it.
std::string mjpegPartHeader(size_t jpegBytes);

class MjpegStream : public http::HttpStream {
  public:
    // onClose runs once, when the connection has gone.
    explicit MjpegStream(std::function<void()> onClose);
    ~MjpegStream() override;

    // Event loop: the newest picture, replacing one still waiting.
    void offer(const JpegImage& image);
    ssize_t read(char* out, size_t max) override;

    uint64_t picturesSkipped() const { return skipped_; }

  private:
    bool startNextPart();

    std::function<void()> onClose_;
    JpegImage waiting_;
    JpegImage sending_;
    std::string header_;  // of the part being sent
    size_t offset_ = 0;   // into header, picture and the closing line end
    uint64_t skipped_ = 0;
};

}  // namespace vzcamd::video
