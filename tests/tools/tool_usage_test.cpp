// The programs' own words on their command lines: --version names the
// program and the project version, and a usage error exits 2 with a short
// message in the user's terms, the same in every tool.
#include <gtest/gtest.h>

#include "tests/tools/vzcam_runner.h"
#include "tools/vzcam_version.h"

namespace vz_tool_test {
namespace {

using vz::test_support::vzcamSimPath;

constexpr auto limit = std::chrono::seconds(10);

TEST(ToolUsage, VersionNamesTheProgramAndTheProjectVersion) {
    const std::vector<std::pair<std::string, std::string>> programs = {
        {vzcamPath(), "vzcam"}, {vzcamdPath(), "vzcamd"}, {vzcamSimPath(), "vzcam-sim"}};
    for (const auto& [path, name] : programs) {
        SCOPED_TRACE(name);
        // A program that started serving instead would be stopped at the
        // limit and fail here.
        const ProcessResult result = runToCompletion({path, "--version"}, {}, "", limit);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, name + " " VZCAM_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST(ToolUsage, UsageErrorsExitTwoWithAShortMessage) {
    struct Case {
        std::vector<std::string> argv;
        std::string message;  // how standard error begins
    };
    const std::vector<Case> cases = {
        {{vzcamSimPath(), "--slow", "-5"}, "vzcam-sim: --slow: -5 is outside 0..60000"},
        {{vzcamSimPath(), "--slow", "soon"},
         "vzcam-sim: --slow: 'soon' is not a whole number (0..60000)"},
        {{vzcamSimPath(), "--split-late", "1e9"},
         "vzcam-sim: --split-late: '1e9' is not a whole number (0..60000)"},
        {{vzcamSimPath(), "--address", "0"}, "vzcam-sim: --address: 0 is outside 1..255"},
        {{vzcamSimPath(), "--port", "70000"}, "vzcam-sim: --port: 70000 is outside 0..65535"},
        {{vzcamSimPath(), "--protocol", "visca", "--baud", "1234"},
         R"(vzcam-sim: baud "1234" is not a serial line speed)"},
        {{vzcamSimPath(), "--protocol", "rs232"}, "vzcam-sim: --protocol: rs232 not in"},
        {{vzcamSimPath(), "--fly"}, "vzcam-sim: not an option or an option's value: --fly"},
        {{vzcamdPath(), "--idle-timeout", "-5"},
         "vzcamd: --idle-timeout: -5 is outside 0.01 to 86400"},
        {{vzcamPath(), "--timeout", "-5", "status"}, "vzcam: --timeout must be"},
    };
    // Twenty digits in a row: a value printed whole instead of refused.
    const auto longNumber = [](const std::string& text) {
        size_t run = 0;
        for (const char c : text) {
            run = c >= '0' && c <= '9' ? run + 1 : 0;
            if (run >= 20) return true;
        }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const ProcessResult result = runToCompletion(c.argv, {}, "", limit);
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_LT(result.err.size(), 300u) << result.err;
        EXPECT_FALSE(longNumber(result.err)) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace vz_tool_test
