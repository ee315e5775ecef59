// Bad input and stalled peers over raw sockets: each ends its own connection
// only, within bounded time, with a log line naming the client.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <memory>
#include <thread>

#include "protocol/wire_format.h"
#include "tests/server/server_process.h"

namespace vzcamd_test {
namespace {

using namespace vz::wire;

std::vector<uint8_t> withLength(uint16_t length, std::vector<uint8_t> payload) {
    std::vector<uint8_t> frame(2 + payload.size());
    putU16(frame.data(), length);
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    return frame;
}

std::vector<uint8_t> frameOf(const std::vector<uint8_t>& payload) {
    return withLength(static_cast<uint16_t>(payload.size()), payload);
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    const size_t front = a.size();
    a.resize(front + b.size());
    std::copy(b.begin(), b.end(), a.begin() + static_cast<ptrdiff_t>(front));
    return a;
}

std::vector<uint8_t> resized(std::vector<uint8_t> payload, size_t size) {
    payload.resize(size, 0);
    return payload;
}

std::vector<uint8_t> settingsPayload() {
    std::vector<uint8_t> p(SETTINGS_PAYLOAD, 0);
    p[HEADER_CLASS_OFFSET] = CLASS_REQUEST;
    p[HEADER_TYPE_OFFSET] = MSG_SETTINGS;
    putU16(p.data() + SETTINGS_MARK_OFFSET, 1);
    return p;
}

std::vector<uint8_t> requestOfType(uint8_t type, size_t size) {
    std::vector<uint8_t> p(size, 0);
    p[HEADER_CLASS_OFFSET] = CLASS_REQUEST;
    p[HEADER_TYPE_OFFSET] = type;
    return p;
}

struct BadInput {
    const char* name;
    std::vector<uint8_t> bytes;  // everything the client sends
    const char* logged;          // part of the close reason in the log
};

class ServerBadInput : public ::testing::TestWithParam<BadInput> {
  protected:
    static void SetUpTestSuite() { server = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
};
ServerProcess* ServerBadInput::server = nullptr;

const std::vector<uint8_t> HELLO = frameOf(helloPayload("bad input"));

TEST_P(ServerBadInput, ClosesThatConnectionOnlyAndLogsIt) {
    ASSERT_TRUE(server->started());
    RawClient bystander(server->port());
    ASSERT_TRUE(bystander.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(bystander.queryStatus(reply));

    RawClient offender(server->port());
    ASSERT_TRUE(offender.connected());
    offender.sendBytes(GetParam().bytes);
    EXPECT_TRUE(offender.closedByServer(10s));

    // The other client is served as before.
    ASSERT_TRUE(bystander.queryStatus(reply));
    EXPECT_EQ(reply[STATUS_REPLY_TYPE_OFFSET], MSG_STATUS);
    EXPECT_TRUE(server->waitForLog(GetParam().logged, 5s)) << server->log();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ServerBadInput,
    ::testing::Values(
        BadInput{"LengthZero", withLength(0, {}), "frame length 0"},
        BadInput{"Length511", withLength(511, std::vector<uint8_t>(511, 3)), "frame length 511"},
        BadInput{"LengthZeroAfterHello", concat(HELLO, withLength(0, {})), "frame length 0"},
        BadInput{"CommandBeforeHello", frameOf(commandPayload(RCODE_STATUS)),
                 "first message is not a hello"},
        BadInput{"ShortHello", frameOf(resized(helloPayload("x"), 38)), "hello of 38 bytes"},
        BadInput{"SecondHello", concat(HELLO, HELLO), "second hello"},
        BadInput{"UnknownClass", concat(HELLO, frameOf({2, 0, 0, 0, 0, 11, 0, 0, 0, 0})),
                 "unknown message class 2"},
        BadInput{"UnknownType", concat(HELLO, frameOf(requestOfType(MSG_STATUS, 17))),
                 "unknown message type 12"},
        BadInput{"ShorterThanHeader", concat(HELLO, frameOf({3, 0, 0, 0, 0})),
                 "shorter than its header"},
        BadInput{"CommandOf16", concat(HELLO, frameOf(resized(commandPayload(RCODE_STATUS), 16))),
                 "command of 16 bytes"},
        BadInput{"CommandOf18", concat(HELLO, frameOf(resized(commandPayload(RCODE_STATUS), 18))),
                 "command of 18 bytes"},
        BadInput{"SettingsOf327", concat(HELLO, frameOf(resized(settingsPayload(), 327))),
                 "settings of 327 bytes"},
        BadInput{"CaptureOf19", concat(HELLO, frameOf(resized(capturePayload(0, 0), 19))),
                 "capture request of 19 bytes"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Server with a short idle time for the stalled-peer cases.
class ServerStalledPeer : public ::testing::Test {
  protected:
    ServerProcess server{{"--idle-timeout", "1"}};
};

TEST_F(ServerStalledPeer, HalfAFrameThenSilenceIsClosedWhileOthersAreServed) {
    ASSERT_TRUE(server.started());
    RawClient stalled(server.port());
    ASSERT_TRUE(stalled.sendHello());
    std::vector<uint8_t> half = frameOf(commandPayload(RCODE_STATUS));
    half.resize(9);
    ASSERT_TRUE(stalled.sendBytes(half));

    RawClient other(server.port());
    ASSERT_TRUE(other.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(other.queryStatus(reply));

    EXPECT_TRUE(stalled.closedByServer(10s));
    EXPECT_TRUE(server.waitForLog("incomplete frame", 5s)) << server.log();
    // Idle between requests is no fault: the other client, silent all along
    // while the stalled one was closed, is still served.
    ASSERT_TRUE(other.queryStatus(reply));
}

TEST_F(ServerStalledPeer, ALengthPrefixAloneIsAStartedFrame) {
    ASSERT_TRUE(server.started());
    RawClient stalled(server.port());
    ASSERT_TRUE(stalled.sendBytes({17}));  // half of the length prefix
    EXPECT_TRUE(stalled.closedByServer(10s));
}

TEST_F(ServerStalledPeer, AConnectionThatNeverSaysHelloIsClosedAfterTheIdleTime) {
    ASSERT_TRUE(server.started());
    RawClient silent(server.port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closedByServer(10s));
    EXPECT_TRUE(server.waitForLog("no hello within the idle time", 5s)) << server.log();
}

TEST_F(ServerStalledPeer, AClientThatNeverReadsFramesIsCutOffAndOthersAreServed) {
    ASSERT_TRUE(server.started());
    RawClient hog(server.port());
    ASSERT_TRUE(hog.sendHello());
    // Far more frame bytes than any socket buffers and the output bound hold.
    constexpr int REQUESTS = 60;
    std::vector<uint8_t> requests;
    for (int i = 0; i < REQUESTS; ++i) requests = concat(requests, frameOf(capturePayload(15, 2)));
    hog.sendBytes(requests);

    RawClient other(server.port());
    ASSERT_TRUE(other.sendHello());
    std::vector<uint8_t> reply;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(other.queryStatus(reply));

    EXPECT_TRUE(server.waitForLog("unread", 20s) || server.waitForLog("stopped reading", 1s))
        << server.log();
    // What reaches the hog is less than it asked for, and then the end.
    size_t received = 0;
    std::vector<uint8_t> sink(1 << 16);
    while (true) {
        pollfd p{hog.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::recv(hog.fd(), sink.data(), sink.size(), 0);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    EXPECT_LT(received, size_t{REQUESTS} * (CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3));
    ASSERT_TRUE(other.queryStatus(reply));
}

TEST(ServerStalledWriter, RepliesThatMakeNoProgressEndTheConnectionAfterTheIdleTime) {
    // An output bound far above what is asked, so only the idle time can act.
    ServerProcess server{{"--idle-timeout", "1", "--output-limit", "268435456"}};
    ASSERT_TRUE(server.started());
    RawClient sleeper(server.port(), 4096);
    ASSERT_TRUE(sleeper.sendHello());
    std::vector<uint8_t> requests;
    for (int i = 0; i < 40; ++i) requests = concat(requests, frameOf(capturePayload(15, 2)));
    ASSERT_TRUE(sleeper.sendBytes(requests));
    EXPECT_TRUE(server.waitForLog("stopped reading", 20s)) << server.log();
    EXPECT_EQ(server.log().find("unread"), std::string::npos);
}

// A camera that answers every line this late, and clients that each leave
// a command for it: without dropping their work the queue would take tens of
// seconds to drain.
constexpr const char* SLOW_CAMERA = "sim:slow=300";
constexpr int CROWD = 40;

std::vector<std::unique_ptr<RawClient>> crowdWithQueuedCommands(const ServerProcess& server) {
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < CROWD; ++i) {
        crowd.push_back(std::make_unique<RawClient>(server.port()));
        crowd.back()->sendHello();
        crowd.back()->sendCommand(i % 2 == 0 ? RCODE_PANRIGHT : RCODE_PANLEFT);
    }
    return crowd;
}

TEST(ServerShutdown, SigtermWithWorkQueuedOnASlowCameraExitsPromptly) {
    ServerProcess server{{"--camera", "COM1"},
                         {{"VZCAM_COM1", SLOW_CAMERA}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_TRUE(server.started());
    auto crowd = crowdWithQueuedCommands(server);
    ASSERT_TRUE(server.waitForLog("client 127.0.0.1", 5s));
    std::this_thread::sleep_for(500ms);  // work is on the wire and queued behind it
    // Well inside the service's stop time-out of 10 s.
    const int status = server.stop(SIGTERM, 5s);
    ASSERT_NE(status, -1) << "no exit within 5 s of SIGTERM\n" << server.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(server.log().find("dropped: the server is stopping"), std::string::npos)
        << server.log();
}

TEST(ServerShutdown, CommandsOfClientsThatHaveGoneNoLongerDriveTheCamera) {
    ServerProcess server{{"--camera", "COM1"},
                         {{"VZCAM_COM1", SLOW_CAMERA}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_TRUE(server.started());
    {
        auto crowd = crowdWithQueuedCommands(server);
        ASSERT_TRUE(server.waitForLog("client 127.0.0.1", 5s));
        // Each leaves with a reset, its command still queued.
        for (auto& client : crowd) {
            linger abort{1, 0};
            ::setsockopt(client->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
    }
    // A status behind a settings write waits for every piece of camera work
    // queued before it: it comes soon only when the crowd's work is dropped.
    RawClient late(server.port());
    ASSERT_TRUE(late.sendHello());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(late.queryStatus(reply, 10s));
    std::vector<uint8_t> settings = settingsPayload();
    const auto block =
        reply.begin() + STATUS_REPLY_STATUS_OFFSET + SETTINGS_BLOCK_OFFSET + SETTINGS_TO_STATUS;
    std::copy(block, block + SETTINGS_BLOCK_SIZE, settings.begin() + SETTINGS_BLOCK_OFFSET);
    ASSERT_TRUE(late.sendFrame(settings));
    EXPECT_TRUE(late.queryStatus(reply, 8s)) << server.log();
    EXPECT_TRUE(server.waitForLog("dropped: its client has gone", 1s)) << server.log();
}

TEST(ServerShutdown, SigintAndSigtermCloseEverythingAndExitZero) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        ServerProcess server;
        ASSERT_TRUE(server.started());
        RawClient client(server.port());
        ASSERT_TRUE(client.sendHello());
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.queryStatus(reply));
        const int status = server.stop(signalNumber);
        ASSERT_NE(status, -1) << "no exit after signal " << signalNumber;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(client.closedByServer(5s));
        EXPECT_NE(server.log().find("server shutting down"), std::string::npos);
        EXPECT_NE(server.log().find("camera closed"), std::string::npos);
    }
}

}  // namespace
}  // namespace vzcamd_test
