/*
 * Turns the newest JPEG picture into one part of a multipart body, sent in whatever pieces the
 * reader asks for. A picture offered waits in a single slot and wakes the stream; the next read
 * with no part under way moves it to the sending slot and builds its header. One offset then runs
 * across header, picture and line end.
 */
#include "vzcamd/video/mjpeg_stream.h"

#include <algorithm>
#include <cstring>

#include "vzcamd/metrics.h"

namespace vzcamd::video {

namespace {

constexpr char PART_END[] = "\r\n";
// Leaves out the array's terminating NUL, which sizeof would count.
constexpr size_t PART_END_BYTES = 2;

// Copies what of [data, data + size) lies at or after *position (counted
// from start) into out; advances out, max and *position.
void copySpan(const char* data, size_t size, size_t start, size_t& position, char*& out,
              size_t& max) {
    if (position >= start + size || max == 0) return;
    // Cannot wrap below zero: spans are copied in order, and one left unfinished has brought max
    // to 0, which returns above.
    const size_t from = position - start;
    const size_t n = std::min(size - from, max);
    std::memcpy(out, data + from, n);
    out += n;
    max -= n;
    position += n;
}

}  // namespace

const char* const MJPEG_BOUNDARY = "vzcamdframe";

std::string mjpegContentType() {
    return std::string("multipart/x-mixed-replace; boundary=") + MJPEG_BOUNDARY;
}

std::string mjpegPartHeader(size_t jpegBytes) {
    return std::string("--") + MJPEG_BOUNDARY +
           "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpegBytes) +
           "\r\n\r\n";
}

MjpegStream::MjpegStream(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

MjpegStream::~MjpegStream() {
    if (onClose_) onClose_();
}

void MjpegStream::offer(const JpegImage& image) {
    if (waiting_.bytes) ++skipped_;
    waiting_ = image;
    wake();
}

bool MjpegStream::startNextPart() {
    if (!waiting_.bytes) return false;
    sending_ = std::move(waiting_);
    waiting_ = {};
    header_ = mjpegPartHeader(sending_.bytes->size());
    countUp(metrics().framesSentMjpeg);
    offset_ = 0;
    return true;
}

ssize_t MjpegStream::read(char* out, size_t max) {
    if (!sending_.bytes && !startNextPart()) return 0;
    const size_t start = offset_;
    const auto& picture = *sending_.bytes;
    copySpan(header_.data(), header_.size(), 0, offset_, out, max);
    copySpan(reinterpret_cast<const char*>(picture.data()), picture.size(), header_.size(), offset_,
             out, max);
    copySpan(PART_END, PART_END_BYTES, header_.size() + picture.size(), offset_, out, max);
    // With a 70-byte header and a 1000-byte picture the part ends at offset 1072; a picture
    // already waiting starts at the next read.
    if (offset_ == header_.size() + picture.size() + PART_END_BYTES) sending_ = {};
    return static_cast<ssize_t>(offset_ - start);
}

}  // namespace vzcamd::video
