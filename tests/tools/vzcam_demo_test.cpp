// vzcam demo as a whole: every step, its files, its report, the live side
// of the server it starts (RTSP and ONVIF, whose video passes through
// GStreamer's threads: hence no "threads" label) and the summary table.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/tools/image_files.h"
#include "tests/tools/vzcam_runner.h"

namespace vz_tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class VzcamDemo : public ::testing::Test {
  protected:
    ProcessResult demo(std::vector<std::string> extra) {
        std::vector<std::string> argv{vzcamPath()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // Well under a minute by design; the limit only keeps a fault from
        // hanging the run.
        return runToCompletion(argv, {}, "", std::chrono::seconds(55));
    }
    TempDir out;
};

TEST_F(VzcamDemo, CompletesWithItsFiles) {
    const std::string directory = out.file("demo");
    const ProcessResult result = demo({"demo", "--out", directory});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    for (const char* step :
         {"start server", "open handles", "store presets", "tour presets", "absolute move",
          "lock on the server", "lock locally", "capture frames", "VISCA head through vzcamd",
          "live video and ONVIF", "stop server"}) {
        EXPECT_NE(result.out.find(step), std::string::npos) << step;
    }
    // The live side, as a viewer and an ONVIF client read it.
    for (const char* shown : {"/live: one H.264 frame in ", "ONVIF GetStatus: pan ",
                              "control page: http://127.0.0.1:"}) {
        EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
    }
    // Every row of the summary has its result under the header's RESULT.
    const size_t header = result.out.find("\nSTEP ");
    ASSERT_NE(header, std::string::npos) << result.out;
    std::istringstream table(result.out.substr(header + 1));
    std::string line;
    std::getline(table, line);
    const size_t column = line.find("RESULT");
    int rows = 0;
    while (std::getline(table, line) && !line.starts_with("files in ")) {
        ++rows;
        EXPECT_EQ(line.compare(column, 3, "ok "), 0) << "\n" << line;
        EXPECT_EQ(line[column - 1], ' ') << line;
    }
    EXPECT_EQ(rows, 11);
    EXPECT_NE(result.out.find("VZERR_LOCKED (1021)"), std::string::npos) << result.out;
    int pngs = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".png") {
            ++pngs;
            EXPECT_TRUE(readPng(entry.path().string())) << entry.path();
        }
    }
    EXPECT_GE(pngs, 12 + 8);
    for (const char* name :
         {"remote-160x120-8bit.png", "remote-320x240-24bit.png", "local-160x120-16bit.png",
          "local-320x240-24bit.png", "remote-preset1.png", "local-move.png"}) {
        EXPECT_TRUE(fs::exists(directory + "/" + name)) << name;
    }
    const auto frame = readPng(directory + "/local-160x120-16bit.png");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 120);
    // The scene shows each move: frames after different moves differ, the
    // VISCA head's too.
    EXPECT_NE(readPng(directory + "/remote-preset1.png")->pixels,
              readPng(directory + "/remote-preset2.png")->pixels);
    ASSERT_TRUE(readPng(directory + "/visca-before.png"));
    EXPECT_NE(readPng(directory + "/visca-before.png")->pixels,
              readPng(directory + "/visca-after.png")->pixels);
}

TEST_F(VzcamDemo, JsonReportNamesEveryStep) {
    const ProcessResult result = demo({"--json", "demo", "--out", out.path()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const json report = json::parse(result.out);
    EXPECT_EQ(report["command"], "demo");
    EXPECT_EQ(report["ok"], true);
    EXPECT_TRUE(report["failed_step"].is_null());
    ASSERT_EQ(report["steps"].size(), 11u);
    for (const json& step : report["steps"]) {
        EXPECT_EQ(step["result"], "ok") << step;
        EXPECT_TRUE(step["seconds"].is_number());
    }
}

TEST_F(VzcamDemo, MissingServerFailsTheFirstStep) {
    const ProcessResult result =
        demo({"demo", "--out", out.path(), "--server", out.file("no-such-vzcamd")});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("step 'start server' failed"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("skipped"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace vz_tool_test
