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

struct RtspReply {
    int status = 0;
    std::string headers;
    std::string body;
};

std::string headerOf(const std::string& headers, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = headers.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return headers.substr(start, headers.find("\r\n", start) - start);
}

// One RTSP client on a socket: requests in order, a reply read for each;
// after its PLAY it reads nothing more.
class RawRtspClient {
  public:
    RawRtspClient(uint16_t port, int receiveBuffer)
        : fd_(vz::test_support::connectLoopback(port, receiveBuffer)) {
        // The replies come at once or not at all; a dead server fails the
        // test instead of hanging it.
        timeval limit{10, 0};
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawRtspClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawRtspClient(const RawRtspClient&) = delete;
    RawRtspClient& operator=(const RawRtspClient&) = delete;

    int fd() const { return fd_; }

    RtspReply request(const std::string& method, const std::string& url,
                      const std::string& headers = {}) {
        std::ostringstream text;
        text << method << " " << url << " RTSP/1.0\r\nCSeq: " << ++sequence_
             << "\r\nUser-Agent: stalled-viewer\r\n"
             << headers << "\r\n";
        const std::string out = text.str();
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return {};
        return readReply();
    }

  private:
    bool fill() {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    RtspReply readReply() {
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return {};
        }
        RtspReply reply;
        reply.headers = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        const size_t length =
            std::strtoul(headerOf(reply.headers, "Content-Length").c_str(), nullptr, 10);
        while (pending_.size() < length) {
            if (!fill()) return {};
        }
        reply.body = pending_.substr(0, length);
        pending_.erase(0, length);
        if (reply.headers.starts_with("RTSP/1.0 "))
            reply.status = std::atoi(reply.headers.c_str() + 9);
        return reply;
    }

    int fd_;
    int sequence_ = 0;
    std::string pending_;
};

// The URL SETUP names for the first medium of a DESCRIBE reply.
std::string setupUrl(const RtspReply& described, const std::string& url) {
    const size_t medium = described.body.find("m=video");
    const size_t at = described.body.find("a=control:", medium);
    if (medium == std::string::npos || at == std::string::npos) return {};
    const size_t start = at + 10;
    std::string control =
        described.body.substr(start, described.body.find_first_of("\r\n", start) - start);
    if (control.starts_with("rtsp://")) return control;
    std::string base = headerOf(described.headers, "Content-Base");
    if (base.empty()) base = url + "/";
    if (!base.ends_with("/")) base += "/";
    return base + control;
}

// OPTIONS, DESCRIBE, SETUP over interleaved TCP and PLAY; what failed, or
// empty once the stream plays.
std::string playOverTcp(RawRtspClient& client, const std::string& url) {
    if (client.request("OPTIONS", url).status != 200) return "OPTIONS failed";
    const RtspReply described = client.request("DESCRIBE", url, "Accept: application/sdp\r\n");
    if (described.status != 200) return "DESCRIBE failed: " + described.headers;
    const std::string track = setupUrl(described, url);
    if (track.empty()) return "no control URL in " + described.body;
    const RtspReply setUp =
        client.request("SETUP", track, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    if (setUp.status != 200) return "SETUP failed: " + setUp.headers;
    const std::string session = headerOf(setUp.headers, "Session");
    const RtspReply played = client.request(
        "PLAY", url, "Session: " + session.substr(0, session.find(';')) + "\r\nRange: npt=0-\r\n");
    if (played.status != 200) return "PLAY failed: " + played.headers;
    return {};
}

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
