// Frame transfer of a remote handle: the request, the reply header however
// the network splits it, the frame data in receives of at most 1024 bytes,
// and replies that announce more than the frame holds.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/remote/remote_fixture.h"

namespace vz::test {
namespace {

using Capture = RemoteTest;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 10));
    return b;
}

Bytes captureRequestFrame(const CaptureFormat& f) {
    Bytes b(20, 0);
    b[0] = 18;
    b[2] = 3;
    b[7] = 14;
    std::memcpy(b.data() + 12, &f, 8);
    return b;
}

constexpr size_t GUARD = 64;
constexpr uint8_t UNTOUCHED = 0xEE;

TEST_F(Capture, LargestFrameArrivesWholeBehindItsRequest) {
    const CaptureFormat format{15, 2, 123, -4};  // 640 x 480 x 24 bits
    const Bytes frame = pattern(640 * 480 * 3, 3);
    Bytes request;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        request = p.read(20);
        p.write(captureReply(static_cast<uint32_t>(frame.size()), frame));
    });
    int16_t handle = openOn(server);
    Bytes buffer(frame.size() + GUARD, UNTOUCHED);
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, buffer.data()), VZERR_OK);
    server.join();
    EXPECT_EQ(request, captureRequestFrame(format));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffer.begin()));
    EXPECT_EQ(Bytes(buffer.begin() + frame.size(), buffer.end()), Bytes(GUARD, UNTOUCHED));
}

TEST_F(Capture, EmptyFrameLeavesTheDestinationAlone) {
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(20);
        p.write(captureReply(0, {}));
    });
    int16_t handle = openOn(server);
    const CaptureFormat format{0, 0, 0, 0};
    Bytes buffer(1200, UNTOUCHED);
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, buffer.data()), VZERR_OK);
    server.join();
    EXPECT_EQ(buffer, Bytes(1200, UNTOUCHED));
}

TEST_F(Capture, FrameDataComeInReceivesOfAtMostOneChunk) {
    useSocketModule(&standinModule());
    const Bytes data = pattern(2500, 9);
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(20);
        p.write(captureReply(2500, data));
    });
    int16_t handle = openOn(server);
    const CaptureFormat format{1, 0, 0, 0};  // 80 x 60 x 8 bits: 4800 bytes
    Bytes buffer(4800, UNTOUCHED);
    {
        std::lock_guard<std::mutex> guard(standin().mutex);
        standin().recvRequests.clear();
    }
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, buffer.data()), VZERR_OK);
    server.join();
    std::vector<int> requests;
    {
        std::lock_guard<std::mutex> guard(standin().mutex);
        requests = standin().recvRequests;
    }
    // The header first (16 bytes), then each receive asks for what is left,
    // at most 1024 bytes.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), 16);
    EXPECT_EQ(std::vector<int>(requests.begin() + 1, requests.end()),
              (std::vector<int>{1024, 1024, 452}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    EXPECT_EQ(Bytes(buffer.begin() + 2500, buffer.end()), Bytes(2300, UNTOUCHED));
}

// Mended: a header that arrives in pieces is still a header.
TEST_F(Capture, HeaderSplitByTheNetworkIsGathered) {
    const Bytes data = pattern(1200, 5);
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(20);
        p.writeSplit(captureReply(1200, data), {5, 13, 16});
    });
    int16_t handle = openOn(server);
    const CaptureFormat format{0, 0, 0, 0};
    Bytes buffer(1200, UNTOUCHED);
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, buffer.data()), VZERR_OK);
    server.join();
    EXPECT_EQ(buffer, data);
}

// Mended: more data than the frame holds are read and dropped, never
// written past the frame, and the connection stays in step.
TEST_F(Capture, OverlongFrameIsCutAtTheFrameAndTheConnectionStaysInStep) {
    const Bytes data = pattern(1300 + 3000, 1);
    Bytes after;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(20);
        p.write(captureReply(static_cast<uint32_t>(data.size()), data));
        after = p.read(19);
        StatusFields s;
        s.zoom = 55;
        p.write(statusReply(s));
    });
    int16_t handle = openOn(server);
    const CaptureFormat format{0, 0, 0, 0};  // 40 x 30 x 8 bits: 1200 bytes
    Bytes buffer(1200 + GUARD, UNTOUCHED);
    EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, buffer.data()), VZERR_RECEIVE);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1200, buffer.begin()));
    EXPECT_EQ(Bytes(buffer.begin() + 1200, buffer.end()), Bytes(GUARD, UNTOUCHED));
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    EXPECT_EQ(+position.zoom, 55);
    server.join();
    EXPECT_EQ(after, commandFrame(65, 0));
}

TEST_F(Capture, ServerClosingMidHeaderOrMidFrameGivesReceiveFailure) {
    const Bytes data = pattern(3000, 2);
    const Bytes reply = captureReply(3000, data);
    for (size_t cut : {size_t{10}, size_t{16 + 1500}}) {
        ScriptedServer server([&](Peer& p) {
            acceptOpen(p);
            p.read(20);
            p.write(Bytes(reply.begin(), reply.begin() + cut));
        });
        int16_t handle = openOn(server);
        const CaptureFormat format{1, 0, 0, 0};
        Bytes buffer(4800, UNTOUCHED);
        EXPECT_EQ(VZCAPTUREVIDEO(handle, &format, buffer.data()), VZERR_RECEIVE) << cut;
        server.join();
        if (cut > 16) {
            // What arrived stays in the destination; nothing beyond it is written.
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1500, buffer.begin()));
            EXPECT_EQ(Bytes(buffer.begin() + 1500, buffer.end()), Bytes(3300, UNTOUCHED));
        }
        closeHandle(handle);
    }
}

}  // namespace
}  // namespace vz::test
