// The pool of frame buffers: a buffer comes back for the next capture
// without being cleared, larger frames get larger buffers, and no more
// buffers are kept than asked.
#include <gtest/gtest.h>

#include <thread>

#include "vzcamd/frame_buffers.h"

namespace vzcamd {
namespace {

TEST(FramePool, ABufferSentToEveryoneIsTakenAgainAsItWasLeft) {
    FramePool pool(2);
    const uint8_t* first = nullptr;
    {
        std::shared_ptr<FrameBuffer> frame = pool.take(1000);
        first = frame->data();
        frame->data()[999] = 0x5A;
        SharedFrame sharedA = frame, sharedB = frame;
        frame.reset();
        EXPECT_EQ(pool.unusedCount(), 0u) << "still held by its readers";
    }
    EXPECT_EQ(pool.unusedCount(), 1u);
    std::shared_ptr<FrameBuffer> again = pool.take(800);
    EXPECT_EQ(again->data(), first);
    EXPECT_EQ(again->size, 800u);
    EXPECT_EQ(again->data()[999], 0x5A) << "not cleared";
}

TEST(FramePool, ALargerFrameGetsALargerBufferAndAtMostKeepAreKept) {
    FramePool pool(2);
    std::vector<std::shared_ptr<FrameBuffer>> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool.take(100));
    held.clear();
    EXPECT_EQ(pool.unusedCount(), 2u);
    std::shared_ptr<FrameBuffer> large = pool.take(5000);
    EXPECT_GE(large->capacity, 5000u);
    EXPECT_EQ(pool.unusedCount(), 2u) << "the small buffers stay for small frames";
}

TEST(FramePool, BuffersReturnFromAnyThreadAndOutliveThePool) {
    std::shared_ptr<FrameBuffer> kept;
    {
        FramePool pool(4);
        std::vector<std::thread> readers;
        for (int i = 0; i < 8; ++i) {
            readers.emplace_back([&pool] {
                for (int j = 0; j < 200; ++j) {
                    SharedFrame frame = pool.take(4096);
                    EXPECT_EQ(frame->size, 4096u);
                }
            });
        }
        for (auto& t : readers) t.join();
        EXPECT_LE(pool.unusedCount(), 4u);
        kept = pool.take(64);
    }
    kept.reset();  // its shelf is gone with the pool but for this buffer
}

}  // namespace
}  // namespace vzcamd
