/*
 * Lends capture buffers and gets them back through the deleter of the shared pointer that take
 * returns. The mutex and the unused buffers live in a shelf which that deleter co-owns, so a frame
 * can still come back after its pool is gone. No allocation of frame memory happens under the
 * lock.
 */
#include "vzcamd/frame_buffers.h"

#include <algorithm>

namespace vzcamd {

FramePool::FramePool(size_t keep) : shelf_(std::make_shared<Shelf>()) {
    shelf_->keep = keep;
}

std::shared_ptr<FrameBuffer> FramePool::take(size_t size) {
    std::unique_ptr<FrameBuffer> buffer;
    {
        std::lock_guard lock(shelf_->mutex);
        auto& unused = shelf_->unused;
        // The first buffer large enough is taken, so capacity may exceed size.
        auto fits = std::find_if(unused.begin(), unused.end(),
                                 [size](const auto& b) { return b->capacity >= size; });
        if (fits != unused.end()) {
            buffer = std::move(*fits);
            unused.erase(fits);
        }
    }
    if (!buffer) {
        buffer = std::make_unique<FrameBuffer>();
        // Not value-initialised: clearing it would cost as much as the capture.
        buffer->bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        buffer->capacity = size;
    }
    buffer->size = size;
    // The buffer outlives neither its shelf nor the pool's users: the
    // deleter holds the shelf.
    return std::shared_ptr<FrameBuffer>(buffer.release(),
                                        [shelf = shelf_](FrameBuffer* b) { giveBack(shelf, b); });
}

void FramePool::giveBack(const std::shared_ptr<Shelf>& shelf, FrameBuffer* buffer) {
    // Declared before the lock, so a buffer beyond keep is freed after the mutex is released.
    std::unique_ptr<FrameBuffer> owned(buffer);
    std::lock_guard lock(shelf->mutex);
    if (shelf->unused.size() < shelf->keep) shelf->unused.push_back(std::move(owned));
}

size_t FramePool::unusedCount() const {
    std::lock_guard lock(shelf_->mutex);
    return shelf_->unused.size();
}

}  // namespace vzcamd
