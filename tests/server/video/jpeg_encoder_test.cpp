// The JPEG compressor of the HTTP side, checked by decoding its output with
// TurboJPEG's decompressor: the size survives, the picture stays close, and
// quality trades bytes for closeness.
#include "vzcamd/video/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vzcamd::video {
namespace {

// A picture with smooth gradients and one sharp edge, top row first.
VideoFrame testPicture(int width, int height) {
    auto pixels = std::make_shared<FrameBuffer>();
    // Widened to size_t before multiplying, so the product is not computed in int; 640 by 480
    // gives 921600 bytes.
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    pixels->bytes = std::make_unique<uint8_t[]>(bytes);
    // Size equals capacity because rows are packed without padding, which meanDifference relies on
    // when it walks both buffers with one index.
    pixels->capacity = pixels->size = bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels->data() + (static_cast<size_t>(y) * width + x) * 3;
            // Multiplied before dividing, as x / width alone would always be 0. At width 640, x =
            // 320 gives 127 and x = 639 gives 254, so the value stays within a byte.
            p[0] = static_cast<uint8_t>(x * 255 / width);   // blue grows to the right
            p[1] = static_cast<uint8_t>(y * 255 / height);  // green grows downwards
            p[2] = x < width / 2 ? 40 : 220;                // red: an edge in the middle
        }
    }
    VideoFrame frame;
    frame.pixels = pixels;
    frame.width = width;
    frame.height = height;
    return frame;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
};

// A failure shows as an empty bgr, even when the header was readable and width and height are
// already set.
Decoded decode(const std::vector<uint8_t>& jpeg) {
    Decoded out;
    tjhandle decompressor = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decompressor, jpeg.data(), jpeg.size(), &out.width, &out.height,
                            &subsampling, &colorspace) == 0) {
        out.bgr.resize(static_cast<size_t>(out.width) * out.height * 3);
        // The 0 after the width is the pitch and means packed rows; TJPF_BGR matches the channel
        // order testPicture writes.
        if (tjDecompress2(decompressor, jpeg.data(), jpeg.size(), out.bgr.data(), out.width, 0,
                          out.height, TJPF_BGR, 0) != 0) {
            out.bgr.clear();
        }
    }
    tjDestroy(decompressor);
    return out;
}

// The frame must hold at least as many bytes as the decoded picture. An empty decode divides 0 by
// 0, and the resulting NaN fails every EXPECT_LT.
double meanDifference(const VideoFrame& frame, const Decoded& decoded) {
    double sum = 0;
    for (size_t i = 0; i < decoded.bgr.size(); ++i) {
        sum += std::abs(int{frame.pixels->data()[i]} - int{decoded.bgr[i]});
    }
    return sum / static_cast<double>(decoded.bgr.size());
}

TEST(JpegEncoder, TheDecodedPictureHasTheFrameSizeAndStaysClose) {
    const VideoFrame frame = testPicture(640, 480);
    JpegEncoder encoder;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(encoder.encode(frame, 80, jpeg));
    const Decoded decoded = decode(jpeg);
    ASSERT_EQ(decoded.width, 640);
    ASSERT_EQ(decoded.height, 480);
    // The size checks pass on a good header alone; this one shows that the pixels were decoded
    // too.
    ASSERT_FALSE(decoded.bgr.empty());
    EXPECT_LT(meanDifference(frame, decoded), 4.0);
}

TEST(JpegEncoder, HigherQualityCostsBytesAndComesCloser) {
    const VideoFrame frame = testPicture(320, 240);
    JpegEncoder encoder;
    std::vector<uint8_t> low;
    std::vector<uint8_t> high;
    ASSERT_TRUE(encoder.encode(frame, 10, low));
    ASSERT_TRUE(encoder.encode(frame, 95, high));
    EXPECT_LT(low.size(), high.size());
    EXPECT_LT(meanDifference(frame, decode(high)), meanDifference(frame, decode(low)));
}

// One encoder for frames of changing sizes, the larger after the smaller
// and back: each picture is whole and its own.
TEST(JpegEncoder, FramesOfChangingSizesEachDecodeToTheirOwn) {
    JpegEncoder encoder;
    for (const auto& [width, height] : {std::pair{160, 120}, {640, 480}, {320, 240}, {640, 480}}) {
        const VideoFrame frame = testPicture(width, height);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(encoder.encode(frame, 80, jpeg));
        const Decoded decoded = decode(jpeg);
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        ASSERT_FALSE(decoded.bgr.empty());
        EXPECT_LT(meanDifference(frame, decoded), 4.0);
    }
}

// The capture's own row order, bottom row first, compresses to the same
// upright picture as the frame turned top row first.
TEST(JpegEncoder, ABottomRowFirstFrameComesOutUpright) {
    const VideoFrame upright = testPicture(640, 480);
    auto turned = std::make_shared<FrameBuffer>();
    turned->capacity = turned->size = upright.byteCount();
    turned->bytes = std::make_unique<uint8_t[]>(turned->size);
    const size_t rowBytes = upright.rowBytes();
    for (int row = 0; row < upright.height; ++row) {
        std::copy_n(upright.pixels->data() + static_cast<size_t>(row) * rowBytes, rowBytes,
                    turned->data() + static_cast<size_t>(upright.height - 1 - row) * rowBytes);
    }
    VideoFrame bottomFirst = upright;
    bottomFirst.pixels = turned;
    bottomFirst.bottomRowFirst = true;
    JpegEncoder encoder;
    std::vector<uint8_t> fromUpright;
    std::vector<uint8_t> fromBottomFirst;
    ASSERT_TRUE(encoder.encode(upright, 80, fromUpright));
    ASSERT_TRUE(encoder.encode(bottomFirst, 80, fromBottomFirst));
    EXPECT_TRUE(fromUpright == fromBottomFirst) << "the two pictures differ";
    EXPECT_LT(meanDifference(upright, decode(fromBottomFirst)), 4.0);
}

TEST(JpegEncoder, AFrameWithoutPixelsIsRefused) {
    JpegEncoder encoder;
    // Filled beforehand, so that an empty vector afterwards proves encode cleared it on refusal.
    std::vector<uint8_t> jpeg{1, 2, 3};
    EXPECT_FALSE(encoder.encode(VideoFrame{}, 80, jpeg));
    EXPECT_TRUE(jpeg.empty());
}

}  // namespace
}  // namespace vzcamd::video
