// The RTSP server's bounds, seen by raw clients of the test's own: a viewer
// over TCP that vanishes without a TEARDOWN gives its place back with its
// connection, connections beyond the caps are closed as they come, and a
// flood of connections under a small descriptor limit takes neither the
// descriptors the profile and the camera link need nor the server's time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "include/vzcam.h"
#include "tests/server/library_client.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/eventually.h"

namespace vzcamd_test {
namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A connection to the loopback port from another loopback address
// (127.0.0.N), so that a test can stand for several peers; -1 when refused.
int connectFrom(const std::string& source, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// An OPTIONS request on a raw connection: the status, 0 when the server
// closed the connection instead of answering.
int optionsStatus(int fd, const std::string& base) {
    const std::string request = "OPTIONS " + base + "/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
    std::string reply;
    char chunk[1024];
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        reply.append(chunk, static_cast<size_t>(n));
    }
    return reply.starts_with("RTSP/1.0 ") ? std::atoi(reply.c_str() + 9) : 0;
}

struct Connection {
    explicit Connection(int descriptor) : fd(descriptor) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd;
};

TEST(RtspBounds, TcpViewersThatVanishWithoutATeardownLeaveTheirPlaces) {
    constexpr int VIEWERS = 4;
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--rtsp-max-viewers",
                          std::to_string(VIEWERS), "--video-rate", "5"});
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    const std::string url = base + "/live.mjpeg";

    std::vector<std::unique_ptr<RawRtspClient>> viewers;
    for (int i = 0; i < VIEWERS; ++i) {
        viewers.push_back(std::make_unique<RawRtspClient>(rtspPort(base)));
        ASSERT_EQ(playOverTcp(*viewers.back(), url), "") << "viewer " << i << "\n" << server.log();
    }
    {
        // Every place is taken: the bound holds.
        RawRtspClient another(rtspPort(base));
        const std::string failed = playOverTcp(another, url);
        EXPECT_NE(failed.find("SETUP failed: RTSP/1.0 503"), std::string::npos) << failed;
    }
    const size_t closedBefore = occurrences(server.log(), "RTSP client 127.0.0.1 closed");
    const auto vanished = std::chrono::steady_clock::now();
    for (auto& viewer : viewers) viewer->vanish();
    // The line comes once the client's sessions are gone.
    const std::string closedLine = "RTSP client 127.0.0.1 closed";
    bool allClosed = false;
    while (!allClosed && std::chrono::steady_clock::now() - vanished < 5s) {
        allClosed = occurrences(server.log(), closedLine) >= closedBefore + VIEWERS;
        if (!allClosed) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(allClosed) << server.log();
    EXPECT_LT(std::chrono::steady_clock::now() - vanished, 1s);

    RawRtspClient newcomer(rtspPort(base));
    EXPECT_EQ(playOverTcp(newcomer, url), "") << server.log();
}

struct CapCase {
    const char* name;
    std::vector<std::string> options;
    // Connections opened in turn, each from its address, and whether the
    // server is to serve it.
    std::vector<std::pair<std::string, bool>> connections;
};

class RtspConnectionCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(RtspConnectionCaps, ConnectionsBeyondACapAreClosedAtOnce) {
    const CapCase& c = GetParam();
    std::vector<std::string> options{"--rtsp-listen", "127.0.0.1:0"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ServerProcess server(options);
    ASSERT_TRUE(server.started());
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    std::vector<std::unique_ptr<Connection>> held;
    for (size_t i = 0; i < c.connections.size(); ++i) {
        const auto& [from, served] = c.connections[i];
        held.push_back(std::make_unique<Connection>(connectFrom(from, rtspPort(base))));
        ASSERT_GE(held.back()->fd, 0) << from;
        const auto asked = std::chrono::steady_clock::now();
        const int status = optionsStatus(held.back()->fd, base);
        EXPECT_EQ(status, served ? 200 : 0) << "connection " << i << " from " << from << "\n"
                                            << server.log();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "connection " << i;
    }
    // A place given back is taken again.
    held.front().reset();
    ASSERT_TRUE(server.waitForLog("RTSP client " + c.connections.front().first + " closed"));
    Connection again(connectFrom(c.connections.front().first, rtspPort(base)));
    EXPECT_EQ(optionsStatus(again.fd, base), 200) << server.log();
}

INSTANTIATE_TEST_SUITE_P(Caps, RtspConnectionCaps,
                         ::testing::Values(CapCase{"PerAddress",
                                                   {"--rtsp-max-per-address", "2"},
                                                   {{"127.0.0.1", true},
                                                    {"127.0.0.1", true},
                                                    {"127.0.0.1", false},
                                                    {"127.0.0.2", true},
                                                    {"127.0.0.2", true},
                                                    {"127.0.0.2", false}}},
                                           CapCase{"InAll",
                                                   {"--rtsp-max-connections", "3"},
                                                   {{"127.0.0.1", true},
                                                    {"127.0.0.2", true},
                                                    {"127.0.0.3", true},
                                                    {"127.0.0.4", false},
                                                    {"127.0.0.1", false}}}),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                             return std::string(info.param.name);
                         });

// User and system CPU time of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which may hold blanks.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The share of one core a process used from `since` until now (CPU time
// over wall time), for telling a pause from a spin.
struct CpuWatch {
    explicit CpuWatch(pid_t pid) : pid(pid), ticks(cpuTicks(pid)) {}
    double share() const {
        const double cpu = static_cast<double>(cpuTicks(pid) - ticks) /
                           static_cast<double>(::sysconf(_SC_CLK_TCK));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        return cpu / wall;
    }
    pid_t pid;
    long ticks;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

// A status over a new camera-protocol connection, trying again while the
// server still counts the connections that just went (it hears of their
// end a moment after the clients close them): the reply, or nothing
// after the limit.
std::optional<std::vector<uint8_t>> statusOnANewConnection(uint16_t port,
                                                           std::chrono::milliseconds limit) {
    std::optional<std::vector<uint8_t>> answer;
    vz::test_support::eventually(
        [&] {
            RawClient client(port);
            std::vector<uint8_t> reply;
            if (!client.sendHello() || !client.queryStatus(reply, 500ms)) return false;
            answer = std::move(reply);
            return true;
        },
        limit, 50ms);
    return answer;
}

CameraPreset presetNamed(const char* name) {
    CameraPreset preset{};
    preset.pan = 200;
    preset.tilt = 10;
    std::strncpy(preset.name, name, sizeof preset.name - 1);
    return preset;
}

TEST(RtspBounds, AFloodUnderASmallDescriptorLimitLeavesTheCameraAndTheProfileTheirs) {
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0",
                          "--reopen-interval", "0.2"},
                         {}, 60s, {"prlimit", "--nofile=64:64", "--"});
    ASSERT_TRUE(server.started()) << server.log();
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    ASSERT_NE(server.httpPort(), 0);
    CameraHandle writer(server.cameraName());
    ASSERT_EQ(writer.openResult(), VZERR_OK) << server.log();

    // Far more connections than the limit would hold, to RTSP and to HTTP,
    // from many addresses so that no per-address cap stops them first; all
    // held open.
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < 200; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i / 8);
        const uint16_t port = i % 2 == 0 ? rtspPort(base) : server.httpPort();
        flood.push_back(std::make_unique<Connection>(connectFrom(from, port)));
    }
    ASSERT_TRUE(server.waitForLog("descriptors are taken")) << server.log();

    const CpuWatch cpu(server.pid());

    const CameraPreset preset = presetNamed("Flood");
    ASSERT_EQ(VZSETPRESET(writer.handle(), &preset, 5), VZERR_OK);
    CameraPreset presets[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(writer.handle(), presets), VZERR_OK);
    EXPECT_STREQ(presets[4].name, "Flood") << server.log();
    EXPECT_NE(fileText(server.profileDir() / "LUMAVEX.INI").find("Flood"), std::string::npos)
        << server.log();

    // The camera link closed and opened again meanwhile.
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    EXPECT_TRUE(server.waitForLog("reopened, its stored settings applied again", 2s))
        << server.log();

    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu.share(), 0.3) << "the server spun during the flood\n" << server.log();

    flood.clear();
    // Served again within a second of the flood's end (a bound with room
    // for a loaded machine; the old server took 9 s).
    const auto reply = statusOnANewConnection(server.port(), 1500ms);
    ASSERT_TRUE(reply) << server.log();
    EXPECT_EQ(statusFlags(*reply) & 0x08, 0) << "no camera link after the flood\n" << server.log();
    RawRtspClient viewer(rtspPort(base));
    EXPECT_EQ(viewer.request("OPTIONS", base + "/live").status, 200) << server.log();
}

// The descriptors used up by what no front end counts (the limit lowered
// under the running server, as the media's own descriptors would take
// them): the camera-protocol and HTTP listeners, whose backlogs hold
// connections they cannot accept, pause instead of trying again at once,
// and serve again as soon as descriptors are free. RTSP is left out: a
// connection that GStreamer takes with no descriptor left for its wake-up
// pipe ends the process (GLib aborts there), which no accept of ours can
// stop.
TEST(RtspBounds, WithTheDescriptorsUsedUpAcceptsPauseInsteadOfSpinning) {
    ServerProcess server({"--rtsp-listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0"}, {}, 60s,
                         {"prlimit", "--nofile=256:256", "--"});
    ASSERT_TRUE(server.started()) << server.log();
    const std::string base = rtspBase(server);
    ASSERT_FALSE(base.empty()) << server.log();
    ASSERT_NE(server.httpPort(), 0);
    const std::string pid = std::to_string(server.pid());
    const size_t open = static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/" + pid + "/fd"),
                      std::filesystem::directory_iterator{}));
    // Below the descriptors open now, so that every accept fails until the
    // limit is raised again, whatever the server closes meanwhile.
    const std::string lowered = "--nofile=" + std::to_string(open - 4) + ":256";
    ASSERT_EQ(std::system(("prlimit --pid " + pid + " " + lowered).c_str()), 0);
    // Waiting in the listeners' backlogs, which cannot be accepted now.
    std::vector<std::unique_ptr<Connection>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<Connection>(connectFrom("127.0.3.1", server.port())));
        waiting.push_back(
            std::make_unique<Connection>(connectFrom("127.0.3.1", server.httpPort())));
    }
    ASSERT_TRUE(server.waitForLog("accept failed: Too many open files")) << server.log();
    ASSERT_TRUE(server.waitForLog("http: cannot accept a connection: Too many open files"))
        << server.log();

    const CpuWatch cpu(server.pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu.share(), 0.3) << "the server spun without descriptors\n" << server.log();

    waiting.clear();
    ASSERT_EQ(std::system(("prlimit --pid " + pid + " --nofile=256:256").c_str()), 0);
    EXPECT_TRUE(statusOnANewConnection(server.port(), 1500ms)) << server.log();
    RawRtspClient viewer(rtspPort(base));
    EXPECT_EQ(viewer.request("OPTIONS", base + "/live").status, 200) << server.log();
}

}  // namespace
}  // namespace vzcamd_test
