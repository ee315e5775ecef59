// The HTTP side of the live video read by real clients (curl, ffprobe):
// snapshots that decode to the video's size, Digest sign-in with a users
// file, the MJPEG stream at the asked size and rate, a viewer that stops
// reading dropped without slowing another, and a move seen in the picture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/loopback.h"

namespace vzcamd_test {
namespace {

using vz::test_support::runToCompletion;

constexpr int VIDEO_WIDTH = 640;
constexpr int VIDEO_HEIGHT = 480;

double meanDifference(const Picture& a, const Picture& b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    return sum / static_cast<double>(a.rgb.size());
}

// The rate at which ffprobe receives the stream's pictures, by its own clock:
// the multipart stream carries no timestamps of its own.
double mjpegArrivalRate(uint16_t port, int pictures) {
    const auto run = runToCompletion(
        {"ffprobe", "-v", "error", "-use_wallclock_as_timestamps", "1", "-read_intervals",
         "%+#" + std::to_string(pictures), "-show_entries", "packet=pts_time", "-of", "csv=p=0",
         "http://127.0.0.1:" + std::to_string(port) + "/stream.mjpeg"},
        {}, "", 60s);
    std::istringstream lines(run.out);
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) times.push_back(std::atof(line.c_str()));
    if (times.size() < 2 || times.back() <= times.front()) return 0;
    return static_cast<double>(times.size() - 1) / (times.back() - times.front());
}

#define SKIP_WITHOUT(program)                                                      \
    do {                                                                           \
        if (!haveProgram(program)) GTEST_SKIP() << program << " is not installed"; \
    } while (false)

TEST(HttpVideo, ASnapshotDecodesToTheVideoSize) {
    SKIP_WITHOUT("curl");
    ServerProcess server({"--http-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    const HttpAnswer answer = curlGet(server.httpPort(), "/snapshot.jpg");
    ASSERT_EQ(answer.status, 200) << answer.headers << server.log();
    EXPECT_NE(answer.headers.find("Content-Type: image/jpeg"), std::string::npos);
    const Picture picture = decodeJpeg(answer.body);
    EXPECT_EQ(picture.width, VIDEO_WIDTH);
    EXPECT_EQ(picture.height, VIDEO_HEIGHT);
    EXPECT_FALSE(picture.rgb.empty());
}

struct SignInCase {
    const char* name;
    const char* credentials;  // NAME:PASSWORD for curl --digest, empty for none
    int status;
};

void PrintTo(const SignInCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpVideoSignIn : public ::testing::TestWithParam<SignInCase> {};

TEST_P(HttpVideoSignIn, SnapshotAnswersAsTheCredentialsDeserve) {
    SKIP_WITHOUT("curl");
    TempDir dir;
    const auto usersFile = dir.path() / "users";
    std::ofstream(usersFile) << "admin s3cret Administrator\nwatcher looking User\n";
    ::chmod(usersFile.c_str(), 0600);
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--users", usersFile.string()});
    ASSERT_TRUE(server.started());
    const HttpAnswer answer = curlGet(server.httpPort(), "/snapshot.jpg", GetParam().credentials);
    ASSERT_EQ(answer.status, GetParam().status) << answer.headers << server.log();
    if (answer.status == 401) {
        EXPECT_NE(answer.headers.find("WWW-Authenticate: Digest"), std::string::npos)
            << answer.headers;
    } else {
        EXPECT_EQ(decodeJpeg(answer.body).width, VIDEO_WIDTH);
    }
}

INSTANTIATE_TEST_SUITE_P(Credentials, HttpVideoSignIn,
                         ::testing::Values(SignInCase{"none", "", 401},
                                           SignInCase{"wrong_password", "watcher:nope", 401},
                                           SignInCase{"unknown_user", "nobody:looking", 401},
                                           SignInCase{"a_user", "watcher:looking", 200},
                                           SignInCase{"an_administrator", "admin:s3cret", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpVideo, FfprobeReadsTheMjpegStreamAtTheAskedSizeAndRate) {
    SKIP_WITHOUT("ffprobe");
    constexpr int ASKED_RATE = 10;
    ServerProcess server(
        {"--http-listen", "127.0.0.1:0", "--video-rate", std::to_string(ASKED_RATE)});
    ASSERT_TRUE(server.started());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.httpPort());
    const StreamReport report = ffprobeStream(url + "/stream.mjpeg", "");
    ASSERT_TRUE(report.read) << report.output << server.log();
    EXPECT_EQ(report.codec, "mjpeg");
    EXPECT_EQ(report.width, VIDEO_WIDTH);
    EXPECT_EQ(report.height, VIDEO_HEIGHT);
    // The rate as pictures arrive: on the asked grid, give or take a
    // picture lost to a busy machine.
    const double rate = mjpegArrivalRate(server.httpPort(), 21);
    EXPECT_GT(rate, ASKED_RATE * 0.6);
    EXPECT_LT(rate, ASKED_RATE * 1.4);
}

// Connects, asks for the stream, and never reads: a small receive buffer,
// so that the pictures pile up at the server.
int stalledViewer(uint16_t port) {
    const int fd = vz::test_support::connectLoopback(port, 4096);
    if (fd < 0) return -1;
    const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: test\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), 0);
    return fd;
}

TEST(HttpVideo, AViewerThatStopsReadingIsDroppedWithoutSlowingAnother) {
    SKIP_WITHOUT("ffprobe");
    constexpr int ASKED_RATE = 30;
    // The HTTP server drops a connection that makes no progress for the
    // idle timeout.
    ServerProcess server({"--http-listen", "127.0.0.1:0", "--video-rate",
                          std::to_string(ASKED_RATE), "--idle-timeout", "2"});
    ASSERT_TRUE(server.started());
    const int stalled = stalledViewer(server.httpPort());
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(server.waitForLog("MJPEG viewer 127.0.0.1 joined (1 viewer)"));
    // Long enough for the stalled viewer's socket to fill and stay full.
    const double rate = mjpegArrivalRate(server.httpPort(), 6 * ASKED_RATE);
    EXPECT_GT(rate, ASKED_RATE * 0.6) << "the reading viewer was slowed";
    EXPECT_TRUE(server.waitForLog("MJPEG viewer 127.0.0.1 left", 30s)) << server.log();
    // Both have gone: the stalled one dropped, the reader done.
    EXPECT_TRUE(server.waitForLog("video capture stopped: nobody watches", 30s)) << server.log();
    ::close(stalled);
}

TEST(HttpVideo, AMoveOfTheCameraChangesThePicture) {
    SKIP_WITHOUT("curl");
    ServerProcess server({"--http-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    const Picture before = decodeJpeg(curlGet(server.httpPort(), "/snapshot.jpg").body);
    ASSERT_EQ(before.width, VIDEO_WIDTH);
    CameraHandle camera(server.cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    const CameraPosition target{400, 150, 100};
    ASSERT_EQ(VZSETCAMERAPOS(camera.handle(), &target), VZERR_OK);
    // Bounded wait until the server reads the camera there.
    CameraPosition now{};
    for (int i = 0; i < 200; ++i) {
        VZGETCAMERAPOS(camera.handle(), &now);
        if (std::abs(now.pan - target.pan) <= 2 && std::abs(now.zoom - target.zoom) <= 2) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_LE(std::abs(now.pan - target.pan), 2) << "the camera did not get there";
    const Picture after = decodeJpeg(curlGet(server.httpPort(), "/snapshot.jpg").body);
    ASSERT_EQ(after.width, VIDEO_WIDTH);
    // JPEG noise between two pictures of one view is well under one level.
    EXPECT_GT(meanDifference(before, after), 5.0);
}

}  // namespace
}  // namespace vzcamd_test
