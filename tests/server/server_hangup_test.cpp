// SIGHUP to a running vzcamd: the log file moved away (as logrotate does) is
// written anew, the camera is closed and opened again, and the clients go on
// being served on their connections.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/server/server_process.h"
#include "tests/support/eventually.h"

namespace {

using namespace vzcamd_test;

TEST(ServerHangup, ReopensTheLogFileAndTheCameraAndKeepsServing) {
    TempDir logs;
    const auto logFile = logs.path() / "vzcamd.log";
    const auto rotated = logs.path() / "vzcamd.log.1";
    ServerProcess server{{"--log-file", logFile.string()}};
    ASSERT_TRUE(server.started()) << server.log();
    ASSERT_TRUE(waitForText(logFile, "listening on")) << fileText(logFile);

    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    std::vector<uint8_t> status;
    ASSERT_TRUE(client.queryStatus(status));

    std::filesystem::rename(logFile, rotated);
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForText(logFile, "camera sim reopened")) << fileText(logFile);
    EXPECT_NE(fileText(logFile).find("camera sim closed to be opened again"), std::string::npos);
    // Nothing after the rotation went to the old file.
    EXPECT_EQ(fileText(rotated).find("reopen"), std::string::npos) << fileText(rotated);

    // The connection made before is still served, and new ones are taken.
    EXPECT_TRUE(client.queryStatus(status));
    RawClient later(server.port());
    ASSERT_TRUE(later.sendHello());
    EXPECT_TRUE(later.queryStatus(status));
    // A second hangup is handled as the first.
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(waitForText(logFile, "signal 1: log reopened"));

    const int stopped = server.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(stopped)) << stopped;
    EXPECT_EQ(WEXITSTATUS(stopped), 0);
    EXPECT_TRUE(waitForText(logFile, "camera closed"));
}

TEST(ServerHangup, ALogFileThatCannotBeOpenedExitsOne) {
    const FinishedServer finished = runServerToEnd({"--listen", "127.0.0.1:0", "--camera", "sim",
                                                    "--log-file", "/nonexistent/dir/vzcamd.log"});
    ASSERT_FALSE(finished.timedOut);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_NE(finished.err.find("/nonexistent/dir/vzcamd.log"), std::string::npos) << finished.err;
}

}  // namespace
