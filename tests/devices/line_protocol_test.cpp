#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devices/vcc1_line_protocol.h"
#include "sim/sim_camera.h"

namespace vz::devices {
namespace {

struct ReplyCase {
    const char* bytes;
    // Empty when no line in bytes is a valid reply, which is distinct from a reply of 0.
    std::optional<int16_t> value;
};

class ReplyReader : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReader, FindsTheFirstValidReply) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(firstReplyValue(c.bytes), c.value) << "bytes: " << c.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyReader,
    ::testing::Values(
        ReplyCase{"0\r", 0}, ReplyCase{"650\r", 650}, ReplyCase{"-1\r", -1}, ReplyCase{"+12\r", 12},
        ReplyCase{"  42 \t\r", 42}, ReplyCase{"32767\r", 32767}, ReplyCase{"-32768\r", -32768},
        ReplyCase{"0000000000000000000000007\r", 7},
        // Line feeds are ignored wherever they come.
        ReplyCase{"\n5\r\n", 5}, ReplyCase{"1\n2\r", 12}, ReplyCase{"\r\n\r\n-3\r", -3},
        // Out of the 16-bit range: skipped, also far out.
        ReplyCase{"32768\r", std::nullopt}, ReplyCase{"-32769\r", std::nullopt},
        ReplyCase{"65535\r", std::nullopt}, ReplyCase{"99999999999999999999\r7\r", 7},
        // Not numbers: skipped, and the next line counts.
        ReplyCase{"abc\r9\r", 9}, ReplyCase{"ERR 3\r4\r", 4}, ReplyCase{"1 2\r", std::nullopt},
        ReplyCase{"12x\r", std::nullopt}, ReplyCase{"-\r", std::nullopt},
        ReplyCase{"+-1\r", std::nullopt}, ReplyCase{"0x10\r", std::nullopt},
        ReplyCase{"\r", std::nullopt}, ReplyCase{"   \r", std::nullopt},
        // No carriage return yet: no reply.
        ReplyCase{"", std::nullopt}, ReplyCase{"123", std::nullopt},
        ReplyCase{"123\n", std::nullopt}));

TEST(ReplyReader, EmbeddedZeroByteMakesJunk) {
    // The length 6 is passed because a plain C string would end at the zero byte. The literal is
    // split after \0 so that the 2 is not taken into the octal escape. The line "1, zero, 2" is
    // then junk, and 3 is the answer.
    EXPECT_EQ(firstReplyValue(std::string("1\0"
                                          "2\r3\r",
                                          6)),
              3);
}

TEST(ReplyReader, StopsAfterTheReplyAndKeepsStateAcrossChunks) {
    ReplyScanner scanner;
    const std::string first = "junk\r-2";
    ReplyScan scan =
        scanReply(scanner, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    EXPECT_FALSE(scan.value);
    EXPECT_EQ(scan.consumed, first.size());
    const std::string second = "5\r99\r";
    scan = scanReply(scanner, reinterpret_cast<const uint8_t*>(second.data()), second.size());
    // The scanner kept -2 from the first chunk, so the 5 completes -25. Two bytes are consumed,
    // the 5 and its carriage return; 99 is left to the caller.
    EXPECT_EQ(scan.value, -25);
    EXPECT_EQ(scan.consumed, 2u);
}

TEST(CommandLines, AreNameThenOptionalValueThenCarriageReturn) {
    EXPECT_EQ(formatCommandLine("GETSTATUS"), "GETSTATUS\r");
    EXPECT_EQ(formatCommandLine("SETPANPOS", 650), "SETPANPOS 650\r");
    EXPECT_EQ(formatCommandLine("SETTILTSPEED", -32768), "SETTILTSPEED -32768\r");
}

TEST(CommandLines, ParseNameAndValue) {
    CommandLine c = parseCommandLine("SETPANPOS 650");
    EXPECT_EQ(c.name, "SETPANPOS");
    EXPECT_TRUE(c.hasArgument);
    EXPECT_EQ(c.value, 650);
    c = parseCommandLine(" getstatus ");
    EXPECT_EQ(c.name, "GETSTATUS");
    EXPECT_FALSE(c.hasArgument);
    c = parseCommandLine("SETPANPOS abc");
    // hasArgument without a value tells a bad argument from a missing one.
    EXPECT_TRUE(c.hasArgument);
    EXPECT_FALSE(c.value);
    c = parseCommandLine("SETPANPOS 70000");
    EXPECT_FALSE(c.value);
}

TEST(SimFaultLists, ParseEveryWordAndRefuseOthers) {
    sim::SimFaults f;
    ASSERT_TRUE(sim::parseSimFaults("fault,silent,busy,slow=250,split-late=700", &f));
    EXPECT_TRUE(f.fault && f.silent && f.busy);
    EXPECT_EQ(f.slowMs, 250);
    EXPECT_EQ(f.splitLateMs, 700);
    ASSERT_TRUE(sim::parseSimFaults("", &f));
    EXPECT_FALSE(f.fault || f.silent || f.busy);
    EXPECT_EQ(f.slowMs, 0);
    for (const char* bad : {"loud", "slow=", "slow=-5", "slow=12ms", "fault;busy",
                            "split-late=", "split-late=-1", "split-late=7s"}) {
        sim::SimFaults g;
        g.busy = true;
        EXPECT_FALSE(sim::parseSimFaults(bad, &g)) << bad;
        EXPECT_TRUE(g.busy) << bad;
    }
}

}  // namespace
}  // namespace vz::devices
