// Frames on their way to clients. A capture fills one buffer, which every
// client it answers shares read-only; once the last of them has sent it, the
// buffer goes back to a small pool, so that the next capture neither
// allocates nor clears memory (a capture writes every byte of its frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vzcamd {

struct FrameBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t size = 0;  // bytes in use, from the start

    uint8_t* data() { return bytes.get(); }
    const uint8_t* data() const { return bytes.get(); }
};

using SharedFrame = std::shared_ptr<const FrameBuffer>;

class FramePool {
  public:
    // keep: how many unused buffers are held for later captures; more are
    // freed, so that a burst of clients does not pin its memory for good.
    explicit FramePool(size_t keep);

    // A buffer of size bytes whose contents are whatever was there before.
    // Safe from any thread; it returns to the pool from any thread too.
    std::shared_ptr<FrameBuffer> take(size_t size);

    size_t unusedCount() const;

  private:
    struct Shelf {
        mutable std::mutex mutex;
        std::vector<std::unique_ptr<FrameBuffer>> unused;
        size_t keep = 0;
    };
    static void giveBack(const std::shared_ptr<Shelf>& shelf, FrameBuffer* buffer);

    std::shared_ptr<Shelf> shelf_;
};

}  // namespace vzcamd
