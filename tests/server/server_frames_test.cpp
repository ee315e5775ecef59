// Frames on their way out: one capture shared by the clients that asked for
// it together, replies in order whatever their sizes, the memory a client
// that never reads can hold, and status replies beside streaming clients.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <thread>

#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "tests/server/server_process.h"
#include "tests/support/eventually.h"

namespace vzcamd_test {
namespace {

using namespace vz::wire;

constexpr size_t VGA24_REPLY = CAPTURE_REPLY_HEADER_SIZE + 640 * 480 * 3;

std::vector<uint8_t> frameOf(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(2 + payload.size());
    putU16(frame.data(), static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    return frame;
}

std::vector<uint8_t> framesOf(const std::vector<std::vector<uint8_t>>& payloads) {
    std::vector<uint8_t> bytes;
    for (const auto& payload : payloads) {
        const std::vector<uint8_t> frame = frameOf(payload);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// A camera that answers every line 300 ms late: a motion command keeps the
// camera thread busy while other clients' captures queue behind it.
class ServerWithSlowCamera : public ::testing::Test {
  protected:
    ServerProcess server{{"--camera", "COM1"},
                         {{"VZCAM_COM1", "sim:slow=300"}, {"VZCAM_VIDEO", "sim"}}};

    // A client whose motion command occupies the camera for a while.
    std::unique_ptr<RawClient> occupyCamera() {
        auto mover = std::make_unique<RawClient>(server.port());
        EXPECT_TRUE(mover->sendHello());
        EXPECT_TRUE(mover->sendCommand(RCODE_PANRIGHT));
        EXPECT_TRUE(server.waitForLog("hello", 5s));
        return mover;
    }
};

// The client counts of the log's capture lines ("capture 15/2 #3 answers 2
// clients"), in order.
std::vector<size_t> clientsPerCapture(const std::string& log) {
    std::vector<size_t> counts;
    const std::string mark = " answers ";
    for (size_t at = log.find("capture "); at != std::string::npos;
         at = log.find("capture ", at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        const size_t answers = line.find(mark);
        if (answers == std::string::npos || line.find(" #") == std::string::npos) continue;
        counts.push_back(std::stoul(line.substr(answers + mark.size())));
    }
    return counts;
}

size_t mostClientsOfOneCapture(const std::string& log) {
    const std::vector<size_t> counts = clientsPerCapture(log);
    return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
}

TEST_F(ServerWithSlowCamera, ClientsAskingForOneFormatTogetherGetOneCaptureAndTheSameBytes) {
    ASSERT_TRUE(server.started());
    auto mover = occupyCamera();
    RawClient first(server.port()), second(server.port());
    ASSERT_TRUE(first.sendHello());
    ASSERT_TRUE(second.sendHello());
    ASSERT_TRUE(first.sendFrame(capturePayload(15, 2)));
    ASSERT_TRUE(second.sendFrame(capturePayload(15, 2)));

    std::vector<uint8_t> a, b;
    ASSERT_TRUE(first.receiveExactly(VGA24_REPLY, a, 20s)) << server.log();
    ASSERT_TRUE(second.receiveExactly(VGA24_REPLY, b, 20s)) << server.log();
    EXPECT_EQ(getU32(a.data() + CAPTURE_REPLY_LENGTH_OFFSET), 640u * 480 * 3);
    EXPECT_TRUE(a == b) << "one capture, the same bytes to both";
    EXPECT_EQ(mostClientsOfOneCapture(server.log()), 2u) << server.log();

    // Asked apart, each gets a capture of its own.
    ASSERT_TRUE(first.sendFrame(capturePayload(15, 2)));
    ASSERT_TRUE(first.receiveExactly(VGA24_REPLY, a, 20s));
    ASSERT_TRUE(server.waitForLog("answers 1 client", 5s)) << server.log();
}

// The thread sanitizer's shadow memory counts in the server's resident size
// (several times what the server touches), so the bound is wider there; a
// copy of each frame for each client would still be far beyond it.
#if defined(__SANITIZE_THREAD__)
constexpr long GROWTH_BOUND_KIB = 32 * 1024;
#else
constexpr long GROWTH_BOUND_KIB = 16 * 1024;
#endif

TEST_F(ServerWithSlowCamera, ClientsThatNeverReadShareTheirFramesAndStayWithinABound) {
    ASSERT_TRUE(server.started());
    {
        // The first capture sets up the scene; its memory is not the clients'.
        RawClient warmUp(server.port());
        ASSERT_TRUE(warmUp.sendHello());
        ASSERT_TRUE(warmUp.sendFrame(capturePayload(15, 2)));
        std::vector<uint8_t> frame;
        ASSERT_TRUE(warmUp.receiveExactly(VGA24_REPLY, frame, 20s));
    }
    const long before = server.residentKiB();
    ASSERT_GT(before, 0);
    auto mover = occupyCamera();
    // Each asks for three frames, within the output bound, and reads none:
    // a copy each would be 16 x 3 frames, some 43 MiB.
    constexpr int CLIENTS = 16, FRAMES = 3;
    std::vector<std::unique_ptr<RawClient>> sleepers;
    const std::vector<uint8_t> requests = framesOf({helloPayload("sleeper"), capturePayload(15, 2),
                                                    capturePayload(15, 2), capturePayload(15, 2)});
    for (int i = 0; i < CLIENTS; ++i) {
        sleepers.push_back(std::make_unique<RawClient>(server.port(), 4096));
        ASSERT_TRUE(sleepers.back()->sendBytes(requests));
    }
    // Every client's frames are queued once the captures have answered them.
    auto answered = [&] {
        const std::vector<size_t> counts = clientsPerCapture(server.log());
        return std::accumulate(counts.begin(), counts.end(), size_t{0});
    };
    const size_t expected = 1 + size_t{CLIENTS} * FRAMES;  // with the warm-up's
    vz::test_support::eventually([&] { return answered() >= expected; }, 20s, 50ms);
    ASSERT_EQ(answered(), expected) << server.log();
    const long grown = server.residentKiB() - before;
    EXPECT_LT(grown, GROWTH_BOUND_KIB) << "KiB beyond the start; a frame is 900 KiB\n"
                                       << server.log();
    EXPECT_GE(mostClientsOfOneCapture(server.log()), size_t{CLIENTS} / 2) << server.log();
}

TEST(ServerFrames, PipelinedRepliesOfEverySizeArriveWholeAndInOrder) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    ASSERT_TRUE(client.sendHello());
    ASSERT_TRUE(client.sendBytes(
        framesOf({capturePayload(15, 2), commandPayload(RCODE_STATUS), capturePayload(7, 0),
                  commandPayload(RCODE_STATUS), capturePayload(15, 2)})));
    struct Expected {
        size_t size;
        int typeOffset;
        uint8_t type;
    };
    const Expected replies[] = {
        {VGA24_REPLY, CAPTURE_REPLY_TYPE_OFFSET, MSG_CAPTURE},
        {STATUS_REPLY_SIZE, STATUS_REPLY_TYPE_OFFSET, MSG_STATUS},
        {CAPTURE_REPLY_HEADER_SIZE + static_cast<size_t>(VZ_FRAME_BYTES(7, 0)),
         CAPTURE_REPLY_TYPE_OFFSET, MSG_CAPTURE},
        {STATUS_REPLY_SIZE, STATUS_REPLY_TYPE_OFFSET, MSG_STATUS},
        {VGA24_REPLY, CAPTURE_REPLY_TYPE_OFFSET, MSG_CAPTURE},
    };
    for (const Expected& e : replies) {
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.receiveExactly(e.size, reply, 20s)) << server.log();
        EXPECT_EQ(reply[e.typeOffset], e.type);
    }
    pollfd p{client.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "nothing beyond the replies";
}

TEST(ServerFrames, StatusRepliesStillComeWhileTenClientsStreamFrames) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    std::atomic<bool> streaming{true};
    std::atomic<int> frames{0};
    std::vector<std::thread> streamers;
    for (int i = 0; i < 10; ++i) {
        streamers.emplace_back([&] {
            RawClient client(server.port());
            if (!client.sendHello()) return;
            std::vector<uint8_t> reply;
            while (streaming) {
                if (!client.sendFrame(capturePayload(15, 2))) return;
                if (!client.receiveExactly(VGA24_REPLY, reply, 20s)) return;
                ++frames;
            }
        });
    }
    RawClient poller(server.port());
    ASSERT_TRUE(poller.sendHello());
    while (frames < 20) std::this_thread::sleep_for(10ms);
    std::vector<uint8_t> reply;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(poller.queryStatus(reply, 1s)) << "status " << i << " took over 1 s";
    }
    const int before = frames;
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(frames, before) << "frames still flow";
    streaming = false;
    for (auto& t : streamers) t.join();
}

}  // namespace
}  // namespace vzcamd_test
