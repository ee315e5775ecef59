// What --pelco-input takes and refuses, and the frame reader on byte
// streams a noisy shared line gives it: frames in pieces, noise, failed
// sums, data bytes of FF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vzcamd/pelco/pelco_keyboard_frames.h"
#include "vzcamd/server_options.h"

namespace {

using namespace vzcamd;
using namespace vzcamd::pelco;
using Bytes = std::vector<uint8_t>;

// The first call pins the defaults by giving only a path. The later calls reuse the same input, so
// they also show that given parameters replace earlier values.
TEST(PelcoInputOption, ParametersTakenAndRefused) {
    PelcoInput input;
    std::string error;
    ASSERT_TRUE(parsePelcoInput("/dev/ttyUSB0", input, error)) << error;
    EXPECT_EQ(input.path, "/dev/ttyUSB0");
    EXPECT_EQ(input.baud, 2400);
    EXPECT_EQ(input.address, 1);
    EXPECT_EQ(input.level, UserLevel::operator_);
    EXPECT_EQ(input.watchdog.count(), 1000);

    // The watchdog is given in seconds, fractions allowed, and kept in milliseconds: 2.5 becomes
    // 2500. The capital in Administrator must not matter, and address=any leaves the optional
    // empty.
    ASSERT_TRUE(parsePelcoInput("/dev/kbd,baud=9600,address=any,level=Administrator,watchdog=2.5",
                                input, error))
        << error;
    EXPECT_EQ(input.baud, 9600);
    EXPECT_FALSE(input.address.has_value());
    EXPECT_EQ(input.level, UserLevel::administrator);
    EXPECT_EQ(input.watchdog.count(), 2500);
    ASSERT_TRUE(parsePelcoInput("/dev/kbd,address=17,level=user", input, error)) << error;
    EXPECT_EQ(input.address, 17);
    EXPECT_EQ(input.level, UserLevel::user);

    struct Case {
        const char* text;
        const char* says;
    };
    // Addresses 0 and 256 lie just outside what one byte can hold as a nonzero number. The nan
    // case matters because NaN compares false with everything, so a plain test for zero or less
    // would let it through.
    for (const Case& c :
         {Case{"", "no serial port"}, Case{",baud=2400", "no serial port"},
          Case{"/dev/kbd,baud=1234", "baud"}, Case{"/dev/kbd,baud=", "baud"},
          Case{"/dev/kbd,address=0", "address"}, Case{"/dev/kbd,address=256", "address"},
          Case{"/dev/kbd,address=1.5", "address"}, Case{"/dev/kbd,level=root", "level"},
          Case{"/dev/kbd,watchdog=0", "watchdog"}, Case{"/dev/kbd,watchdog=nan", "watchdog"},
          Case{"/dev/kbd,parity=even", "unknown parameter"}}) {
        // Cleared so that a message left by an earlier case can't satisfy the search below.
        error.clear();
        PelcoInput untouched;
        EXPECT_FALSE(parsePelcoInput(c.text, untouched, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

// The cast keeps the sum's low byte: 1 + 0 + 2 + 0xFF + 0 is 0x102, sent as 0x02. The leading FF
// is not summed.
Bytes frame(uint8_t address, uint8_t c1, uint8_t c2, uint8_t d1, uint8_t d2) {
    return {0xFF, address, c1, c2, d1, d2, static_cast<uint8_t>(address + c1 + c2 + d1 + d2)};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PelcoFrameDecoder, FindsFramesInNoisyStreams) {
    const Bytes turbo = frame(1, 0x00, 0x02, 0xFF, 0x00);     // a data byte of FF
    const Bytes sumFF = frame(0x01, 0x00, 0x04, 0x3F, 0xBB);  // a sum of FF
    ASSERT_EQ(sumFF[6], 0xFF);
    // The true sum is 0x29; flipping its lowest bit makes it 0x28, so only the checksum is wrong.
    Bytes bad = frame(1, 0, 0x08, 0, 0x20);
    bad[6] ^= 0x01;
    struct Case {
        const char* what;
        Bytes stream;
        size_t pieceSize;  // fed so many bytes at a time
        std::vector<Bytes> frames;
        DecodeCounts counts;
    };
    // Counts are frames, bad checksums, garbage bytes. After a failed sum the decoder drops only
    // the sync byte and searches on from the next, so the other six bytes count as garbage. In the
    // cut frame, FF 01 and the next five bytes fail as one frame (sum 05 against 3F), 01 is
    // garbage, and the real frame is then found whole.
    const std::vector<Case> cases{
        {"whole frames", join({turbo, sumFF}), 14, {turbo, sumFF}, {2, 0, 0}},
        {"byte by byte", join({sumFF, turbo}), 1, {sumFF, turbo}, {2, 0, 0}},
        {"noise first", join({{0x00, 0x42, 0x13}, turbo}), 4, {turbo}, {1, 0, 3}},
        {"a failed sum", join({bad, turbo}), 3, {turbo}, {1, 1, 6}},
        {"a frame cut short", join({{0xFF, 0x01}, sumFF}), 7, {sumFF}, {1, 1, 1}},
        {"noise only", {0x10, 0x20, 0x30}, 2, {}, {0, 0, 3}},
    };
    for (const Case& c : cases) {
        // A new decoder for each case, so that counts and leftover bytes don't carry over.
        FrameDecoder decoder;
        std::vector<Bytes> found;
        for (size_t at = 0; at < c.stream.size(); at += c.pieceSize) {
            decoder.feed(c.stream.data() + at, std::min(c.pieceSize, c.stream.size() - at));
            // Drained after every piece, since one piece can complete several frames, as the
            // 14-byte one does.
            while (auto f = decoder.next()) {
                // Rebuilding through frame() restores the sync byte and sum, so the result
                // compares directly with the bytes sent.
                found.push_back(frame(f->address, f->command1, f->command2, f->data1, f->data2));
            }
        }
        EXPECT_EQ(found, c.frames) << c.what;
        const DecodeCounts counts = decoder.counts();
        EXPECT_EQ(counts.frames, c.counts.frames) << c.what;
        EXPECT_EQ(counts.badChecksums, c.counts.badChecksums) << c.what;
        EXPECT_EQ(counts.garbageBytes, c.counts.garbageBytes) << c.what;
    }
}

}  // namespace
