// The options of a front end left out of the build (VZCAMD_ONVIF,
// VZCAMD_WEB, VZCAMD_VIDEO) are not offered: --help does not name them and
// they are refused as any unknown option is; those of the front ends built
// are offered as before.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/server_options.h"

namespace vzcamd {
namespace {

bool onlyTheCore(std::string_view name) {
    return name == "camera-protocol" || name == "http";
}

int parse(std::vector<std::string> words, bool (*built)(std::string_view)) {
    words.insert(words.begin(), "vzcamd");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ServerOptions options;
    return parseServerOptions(static_cast<int>(argv.size()), argv.data(), options, built);
}

std::string helpOf(bool (*built)(std::string_view)) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse({"--help"}, built), 0);
    return testing::internal::GetCapturedStdout();
}

TEST(ServerOptionsBuilt, TheOptionsOfALeftOutFrontEndAreNeitherShownNorTaken) {
    const std::string all = helpOf(nullptr);
    const std::string core = helpOf(onlyTheCore);
    struct Case {
        const char* option;
        std::vector<std::string> use;
    };
    const Case cases[] = {
        {"--discovery", {"--http-listen", "127.0.0.1:0", "--discovery"}},
        {"--rtsp-listen", {"--rtsp-listen", "127.0.0.1:0"}},
        {"--video-rate", {"--video-rate", "10"}},
        {"--jpeg-quality", {"--jpeg-quality", "50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_NE(all.find(c.option), std::string::npos);
        EXPECT_EQ(core.find(c.option), std::string::npos);
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(c.use, onlyTheCore), USAGE_EXIT);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(all.find("/onvif/"), std::string::npos);
    EXPECT_EQ(core.find("/onvif/"), std::string::npos);
    EXPECT_EQ(core.find("control page"), std::string::npos);
    EXPECT_NE(core.find("--http-listen"), std::string::npos);
}

}  // namespace
}  // namespace vzcamd
