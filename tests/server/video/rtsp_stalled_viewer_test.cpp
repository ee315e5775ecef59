// An RTSP viewer over TCP that stops reading: a raw client of our own plays
// /live with a small receive window and never reads again, while ffprobe
// watches the same shared stream. The reader keeps the asked rate, and the
// server closes the stalled connection once it has taken no data for the
// idle timeout.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tests/server/video/video_clients.h"
#include "tests/support/loopback.h"

namespace vzcamd_test {
namespace {

using vz::test_support::runToCompletion;

constexpr int ASKED_RATE = 10;
constexpr int IDLE_SECONDS = 10;

// The rate at which ffprobe receives the stream's pictures over TCP, by its
// own clock, so that a stream that stalls and then bursts shows as slow.
// An encoder that cuts a picture into slices (x264 with sliced threads)
// has ffprobe report them one by one within a millisecond or two:
// arrivals closer than a third of a picture's time count as one.
double rtspArrivalRate(const std::string& url, int pictures) {
    const auto run = runToCompletion(
        {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-use_wallclock_as_timestamps", "1",
         "-select_streams", "v:0", "-read_intervals", "%+#" + std::to_string(3 * pictures / 2),
         "-show_entries", "packet=pts_time", "-of", "csv=p=0", url},
        {}, "", 60s);
    std::istringstream lines(run.out);
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        const double at = std::atof(line.c_str());
        if (times.empty() || at - times.back() > 1.0 / (3 * ASKED_RATE)) times.push_back(at);
        if (static_cast<int>(times.size()) == pictures) break;
    }
    if (times.size() < 2 || times.back() <= times.front()) return 0;
    return static_cast<double>(times.size() - 1) / (times.back() - times.front());
}

// Reads what the socket still holds until the server's end of it: true when
// the connection ends (EOF or reset), false when it still stands at the limit.
bool endsWithin(int fd, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    }
    return false;
}

TEST(RtspViewers, OneThatStopsReadingIsClosedWithoutSlowingAnother) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (ffmpeg)";
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--video-rate",
                          std::to_string(ASKED_RATE), "--idle-timeout",
                          std::to_string(IDLE_SECONDS)});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const uint16_t port = static_cast<uint16_t>(std::atoi(base.c_str() + base.rfind(':') + 1));
    RawRtspClient stalled(port, 4096);
    ASSERT_GE(stalled.fd(), 0);
    const std::string failed = playOverTcp(stalled, base + "/live");
    ASSERT_EQ(failed, "") << server.log();
    // Four seconds of pictures, well within the idle timeout: the stalled
    // viewer's window is full within a second of its PLAY and stays so.
    const double rate = rtspArrivalRate(base + "/live", 4 * ASKED_RATE);
    EXPECT_GT(rate, ASKED_RATE * 0.6) << "the reading viewer was slowed\n" << server.log();
    EXPECT_EQ(server.log().find("took no data"), std::string::npos)
        << "the rate was not measured while the other viewer was stalled";
    EXPECT_TRUE(server.waitForLog("RTSP client 127.0.0.1 closed: it took no data for", 30s))
        << server.log();
    EXPECT_TRUE(endsWithin(stalled.fd(), 20s)) << "the stalled connection still stands";
    EXPECT_TRUE(server.waitForLog("video capture stopped: nobody watches", 30s)) << server.log();
}

}  // namespace
}  // namespace vzcamd_test
