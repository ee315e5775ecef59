// Running the built vzcam with a private profile directory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vz_tool_test {

using vz::test_support::ChildProcess;
using vz::test_support::Environment;
using vz::test_support::exitCode;
using vz::test_support::runToCompletion;
using vz::test_support::TempDir;
using vz::test_support::vzcamdPath;
using vz::test_support::vzcamPath;
using ProcessResult = vz::test_support::RunResult;

// Runs the built vzcam as a child process and hands its exit status and output to the tests. run()
// waits for the end within this limit, runJson() builds on run() and parses what was printed, and
// start() returns a live process instead. All three take their environment from the same place, so
// the commands of one runner share one profile directory.
constexpr auto commandLimit = std::chrono::seconds(20);

// A file that cannot be opened gives an empty string, not an error.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class VzcamRunner {
  public:
    // Runs vzcam ARGS with VZCAM_PROFILE_DIR in a temp directory of its own.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        std::vector<std::string> argv{vzcamPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runToCompletion(argv, environment(), input, commandLimit);
    }

    // Runs vzcam --json ARGS, expects exitStatus and one JSON object.
    nlohmann::json runJson(const std::vector<std::string>& args, int exitStatus = 0) const {
        std::vector<std::string> withJson{"--json"};
        withJson.insert(withJson.end(), args.begin(), args.end());
        const ProcessResult result = run(withJson);
        EXPECT_EQ(result.exitStatus, exitStatus) << result.err;
        // Parsing without exceptions turns bad output into a discarded value, and text after the
        // first JSON value counts as bad too. The failure is recorded and the caller gets an empty
        // object in its place.
        const nlohmann::json parsed = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not one JSON object: " << result.out;
        return parsed.is_discarded() ? nlohmann::json::object() : parsed;
    }

    // vzcam ARGS left running, standard input and output piped; standard
    // error into errorsFile when one is named.
    ChildProcess start(const std::vector<std::string>& args,
                       const std::string& errorsFile = "") const {
        std::vector<std::string> argv{vzcamPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        // No time limit applies here: the caller ends the process through finish() or terminate().
        return ChildProcess::spawn(argv,
                                   {.environment = environment(),
                                    .input = vz::test_support::Stream::Pipe,
                                    .output = vz::test_support::Stream::Pipe,
                                    .errors = errorsFile.empty() ? vz::test_support::Stream::Inherit
                                                                 : vz::test_support::Stream::File,
                                    .errorsFile = errorsFile});
    }

    Environment environment() const { return {{"VZCAM_PROFILE_DIR", profile_.path()}}; }
    std::string dir() const { return files_.path(); }
    std::string file(const std::string& name) const { return files_.file(name); }

  private:
    TempDir profile_;
    // Kept apart from profile_, so files a test names through file() do not land in the profile
    // directory.
    TempDir files_;
};

}  // namespace vz_tool_test
