// A real vzcamd made silent by stopping it: without a silence limit the
// call waits until the server runs again and then gets its answer; with one
// the call fails as a failed connection and the handle is closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <future>
#include <string>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"

namespace vzcamd_test {
namespace {

struct StoppedCase {
    const char* name;
    const char* limit;  // VZCAM_REMOTE_TIMEOUT_MS at open; "" unsets it
    bool waitsOn;
};

void PrintTo(const StoppedCase& c, std::ostream* os) {
    *os << c.name;
}

const StoppedCase stoppedCases[] = {
    {"WithoutLimitTheCallWaitsForTheServer", "", true},
    {"WithLimitTheCallFailsAndTheHandleCloses", "300", false},
};

class StoppedServer : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedServer, CallOnIt) {
    const StoppedCase& c = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.started()) << server.log();
    if (*c.limit != '\0') setenv("VZCAM_REMOTE_TIMEOUT_MS", c.limit, 1);
    CameraHandle camera(server.cameraName());
    unsetenv("VZCAM_REMOTE_TIMEOUT_MS");
    ASSERT_EQ(camera.openResult(), VZERR_OK);

    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    // However the test ends, the server runs again before it is stopped.
    struct ResumeOnExit {
        pid_t pid;
        ~ResumeOnExit() { kill(pid, SIGCONT); }
    } resumeOnExit{server.pid()};
    auto call = std::async(std::launch::async, [&] {
        CameraPosition position{};
        return VZGETCAMERAPOS(camera.handle(), &position);
    });
    if (c.waitsOn) {
        EXPECT_EQ(call.wait_for(1s), std::future_status::timeout) << "the wait ended";
        ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(call.get(), VZERR_OK);
        return;
    }
    const auto ended = call.wait_for(10s);
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    ASSERT_EQ(ended, std::future_status::ready);
    EXPECT_EQ(call.get(), VZERR_CONNECT);
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(camera.handle(), &position), VZERR_BADHANDLE);
    EXPECT_EQ(VZCLOSE(camera.handle()), VZERR_BADHANDLE);
    camera.close();  // its destructor has nothing left to close
    // The server, running again, serves a new connection as before.
    CameraHandle next(server.cameraName());
    ASSERT_EQ(next.openResult(), VZERR_OK);
    EXPECT_EQ(VZGETCAMERAPOS(next.handle(), &position), VZERR_OK);
}

INSTANTIATE_TEST_SUITE_P(Limit, StoppedServer, ::testing::ValuesIn(stoppedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vzcamd_test
