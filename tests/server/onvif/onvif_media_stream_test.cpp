// The encoder's configuration set over ONVIF on the built vzcamd changes
// what RTSP serves, without a restart, as ffprobe reads it, and a server
// started again on the same profile serves it still.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace onvif_test;

constexpr const char* MEDIA = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* MEDIA2 = "http://www.onvif.org/ver20/media/wsdl";

// One SOAP exchange on a connection of its own, bounded; the answer's body.
std::string soap(uint16_t port, const std::string& envelope) {
    const int fd = vz::test_support::connectLoopback(port);
    if (fd < 0) return "";
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request =
        "POST /onvif/media_service HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/soap+xml\r\nConnection: "
        "close\r\nContent-Length: " +
        std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return "";
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
}

std::string asAdmin(const char* ns, const char* operation, const std::string& content) {
    return OnvifHarness::envelope(ns, operation, content, ADMINISTRATOR.name,
                                  ADMINISTRATOR.password);
}

// The stream's URI from Media2, with the administrator's credentials in it
// for RTSP's Digest sign-in.
std::string streamUri(uint16_t port) {
    const std::string answer =
        soap(port, asAdmin(MEDIA2, "GetStreamUri",
                           "<Protocol>RtspUnicast</Protocol><ProfileToken>prof0</ProfileToken>"));
    const size_t at = answer.find("<tr2:Uri>rtsp://");
    if (at == std::string::npos) return "";
    const size_t start = at + std::strlen("<tr2:Uri>rtsp://");
    const std::string rest = answer.substr(start, answer.find("</tr2:Uri>") - start);
    return std::string("rtsp://") + ADMINISTRATOR.name + ":" + ADMINISTRATOR.password + "@" + rest;
}

TEST(OnvifMediaStream, TheSizeSetIsServedAndKeptAcrossARestart) {
    if (!vzcamd_test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    vz::test_support::TempDir profile;
    const std::vector<vzcamd_test::ServerEnv> environment = {
        {"VZCAM_PROFILE_DIR", profile.path().string()}};
    const std::vector<std::string> arguments = {"--rtsp-listen", "127.0.0.1:0"};
    {
        OnvifServer server(arguments, environment);
        ASSERT_TRUE(server.started());
        ASSERT_FALSE(vzcamd_test::rtspBase(server.process()).empty());
        // The encoder that ran before the change made the source's size.
        const vzcamd_test::StreamReport before =
            vzcamd_test::ffprobeStream(streamUri(server.httpPort()), "tcp", 20s);
        ASSERT_TRUE(before.read) << before.output;
        EXPECT_EQ(before.width, 640);
        EXPECT_EQ(before.height, 480);
        // Its last viewer gone, the shared encoder ends; the next starts
        // afresh.
        ASSERT_TRUE(server.process().waitForLog("RTSP stream unprepared: 0 media watched"))
            << server.process().log();
        const std::string set =
            soap(server.httpPort(),
                 asAdmin(MEDIA, "SetVideoEncoderConfiguration",
                         "<Configuration token=\"vec0\"><tt:Name>H.264</tt:Name><tt:UseCount>1"
                         "</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>320"
                         "</tt:Width><tt:Height>240</tt:Height></tt:Resolution><tt:Quality>5"
                         "</tt:Quality><tt:RateControl><tt:FrameRateLimit>15</tt:FrameRateLimit>"
                         "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>512"
                         "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>10"
                         "</tt:GovLength><tt:H264Profile>Baseline</tt:H264Profile></tt:H264>"
                         "</Configuration><ForcePersistence>true</ForcePersistence>"));
        ASSERT_EQ(answerName(set),
                  std::string("{") + MEDIA + "}SetVideoEncoderConfigurationResponse")
            << set;
        const std::string uri = streamUri(server.httpPort());
        ASSERT_FALSE(uri.empty());
        const vzcamd_test::StreamReport report = vzcamd_test::ffprobeStream(uri, "tcp", 20s);
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_EQ(report.codec, "h264");
        EXPECT_EQ(report.width, 320);
        EXPECT_EQ(report.height, 240);
        EXPECT_EQ(server.process().stop(SIGTERM), 0);
    }
    OnvifServer again(arguments, environment);
    ASSERT_TRUE(again.started());
    ASSERT_FALSE(vzcamd_test::rtspBase(again.process()).empty());
    const std::string configuration =
        soap(again.httpPort(), asAdmin(MEDIA2, "GetVideoEncoderConfigurations", ""));
    EXPECT_NE(configuration.find("GovLength=\"10\""), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("<tt:Width>320</tt:Width><tt:Height>240</tt:Height>"),
              std::string::npos)
        << configuration;
    const vzcamd_test::StreamReport report =
        vzcamd_test::ffprobeStream(streamUri(again.httpPort()), "tcp", 20s);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.width, 320);
    EXPECT_EQ(report.height, 240);
}

}  // namespace
