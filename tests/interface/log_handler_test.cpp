// The library's log lines go to the application's handler while one is set,
// and to standard error, as "vzcam: LINE", otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "include/vzcam.h"

namespace {

using Heard = std::vector<std::pair<int32_t, std::string>>;

// Opens a camera port with an unusable setting twice, first with a handler and then without, and
// checks where the refusal is reported. The handler appends each line to the vector passed as its
// context, so the test can compare level and text. VzLastErrorDetail must give the same bare text
// in both passes.
void hear(int32_t level, const char* line, void* context) {
    static_cast<Heard*>(context)->emplace_back(level, line);
}

struct LogCase {
    const char* name;
    bool handler;
    const char* standardError;  // all of it
};

const char* const refusal =
    "camera port COM1 setting \"visca:/dev/ttyUSB0,address=9\": address \"9\" is not 1..7";

// The order matters: the second pass shows that passing nullptr removes the handler set by the
// first.
const LogCase logCases[] = {
    {"handler set", true, ""},
    {"handler taken away", false,
     "vzcam: camera port COM1 setting \"visca:/dev/ttyUSB0,address=9\": address \"9\" is not "
     "1..7\n"},
};

TEST(LogHandler, ARefusedSettingReachesTheHandlerOrStandardError) {
    ASSERT_EQ(::setenv("VZCAM_COM1", "visca:/dev/ttyUSB0,address=9", 1), 0);
    for (const LogCase& c : logCases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        VzSetLogHandler(c.handler ? hear : nullptr, &heard);
        ::testing::internal::CaptureStderr();
        int16_t handle = -1;
        EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &handle), VZERR_CAMERAOPEN);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standardError);
        EXPECT_STREQ(VzLastErrorDetail(), refusal);
        if (c.handler) {
            // Comparing the whole vector also fails if the refusal is reported twice or another
            // line comes with it.
            EXPECT_EQ(heard, (Heard{{VZLOG_ERROR, refusal}}));
        } else {
            EXPECT_TRUE(heard.empty());
        }
    }
    // The last context registered points to a heard that ended with its loop pass, so it is
    // cleared here.
    VzSetLogHandler(nullptr, nullptr);
    ::unsetenv("VZCAM_COM1");
}

}  // namespace
