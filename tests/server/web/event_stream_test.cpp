// One page's event stream: what it gives the HTTP server to send, and how a
// slow reader skips states instead of piling them up.
#include "vzcamd/web/event_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vzcamd::web::EventStream;

// Everything the stream has ready, read in pieces of at most chunk bytes.
std::string drain(EventStream& stream, size_t chunk = 7) {
    std::string out;
    char buffer[64];
    for (;;) {
        const ssize_t n = stream.read(buffer, std::min(chunk, sizeof buffer));
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

TEST(EventStreamTest, AnEventIsSentWholeAndOnlyTheLatestOneWaits) {
    EventStream stream(1);
    int wakes = 0;
    stream.setWaker([&] { ++wakes; });
    EXPECT_EQ(drain(stream), "") << "nothing ready: the connection waits";
    stream.push("event: status\ndata: 1\n\n");
    EXPECT_EQ(wakes, 1);
    char first[5];
    ASSERT_EQ(stream.read(first, sizeof first), 5);
    // Two more states while the first is half sent: the first is finished,
    // the second skipped, the third sent.
    stream.push("event: status\ndata: 2\n\n");
    stream.push("event: status\ndata: 3\n\n");
    EXPECT_FALSE(stream.idle());
    EXPECT_EQ(std::string(first, 5) + drain(stream),
              "event: status\ndata: 1\n\nevent: status\ndata: 3\n\n");
    EXPECT_TRUE(stream.idle());
}

TEST(EventStreamTest, AnEndedStreamFinishesWhatItBeganThenEnds) {
    EventStream stream(1);
    stream.push("event: status\ndata: 1\n\n");
    char first[3];
    ASSERT_EQ(stream.read(first, sizeof first), 3);
    stream.end();
    stream.push("event: status\ndata: 2\n\n");  // after the end: dropped
    EXPECT_EQ(std::string(first, 3) + drain(stream), "event: status\ndata: 1\n\n");
    char more[8];
    EXPECT_EQ(stream.read(more, sizeof more), EventStream::END);
}

TEST(EventStreamTest, AnEventIsTheNameAndOneDataLine) {
    EXPECT_EQ(vzcamd::web::serverSentEvent("status", R"({"a":1})"),
              "event: status\ndata: {\"a\":1}\n\n");
}

}  // namespace
