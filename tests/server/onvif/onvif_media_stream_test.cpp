// The encoder's configuration set over ONVIF on the built vzcamd changes
// what RTSP serves, without a restart, as ffprobe reads it, and a server
// started again on the same profile serves it still. With a gst: source the
// sizes offered are the source's own; a source's own H.264, passed on, and
// the sub stream keep their settings.
#include <gst/gst.h>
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
#include "vzcamd/video/rtsp_pipelines.h"

namespace {

using namespace onvif_test;

constexpr const char* MEDIA = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* MEDIA2 = "http://www.onvif.org/ver20/media/wsdl";

// One SOAP exchange on a connection of its own, bounded; the answer's body.
std::string soap(uint16_t port, const std::string& envelope) {
    // A new connection for each call means no state carries over between requests. A failed
    // connect gives an empty string, like a failed send, so callers see both as an answer without
    // the text they look for.
    const int fd = vz::test_support::connectLoopback(port);
    if (fd < 0) return "";
    // The ten seconds bound each recv, not the whole exchange. When they run out, recv returns -1,
    // the read loop ends and what has arrived so far is still returned.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // "Connection: close" has the server end the connection after its answer, so the loop below
    // can read to the end of the stream without parsing the answer's length.
    const std::string request =
        "POST /onvif/media_service HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/soap+xml\r\nConnection: "
        "close\r\nContent-Length: " +
        std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
    // MSG_NOSIGNAL turns a connection the peer has closed into an error here; without it SIGPIPE
    // would end the whole test program. A short send counts as a failure too.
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
    // Without the blank line that ends the headers, the raw answer is returned, so that a failing
    // check prints what did arrive.
    return body == std::string::npos ? answer : answer.substr(body + 4);
}

// Only builds the envelope; soap() sends it. The namespace given decides whether the operation is
// Media's or Media2's, though both go to the same path.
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
    // A fault, or an answer without an rtsp address, doesn't match and gives an empty string.
    const size_t at = answer.find("<tr2:Uri>rtsp://");
    if (at == std::string::npos) return "";
    const size_t start = at + std::strlen("<tr2:Uri>rtsp://");
    const std::string rest = answer.substr(start, answer.find("</tr2:Uri>") - start);
    return std::string("rtsp://") + ADMINISTRATOR.name + ":" + ADMINISTRATOR.password + "@" + rest;
}

TEST(OnvifMediaStream, TheSizeSetIsServedAndKeptAcrossARestart) {
    if (!vzcamd_test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    // Declared outside the inner block, so that the directory outlives the first server and the
    // second finds what was saved in it.
    vz::test_support::TempDir profile;
    const std::vector<vzcamd_test::ServerEnv> environment = {
        {"VZCAM_PROFILE_DIR", profile.path().string()}};
    // Port 0 lets the system choose a free port, so that servers running side by side don't
    // collide.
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
        // 320x240 differs from the 640x480 just measured, so an encoder that ignored the change
        // fails the probe below. The GovLength of 10 is looked for again after the restart.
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
        // The name is compared with its namespace, so a fault stops the test here, before a probe
        // of the old size could confuse the result.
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
        // The first server has to be gone before the second starts on the same profile directory;
        // its exit status must be 0.
        EXPECT_EQ(server.process().stop(SIGTERM), 0);
    }
    // Nothing is set on this server, so the values it reports and serves below come from the
    // profile directory.
    OnvifServer again(arguments, environment);
    ASSERT_TRUE(again.started());
    ASSERT_FALSE(vzcamd_test::rtspBase(again.process()).empty());
    // Read through Media2 although it was set through Media, so the two services must agree on the
    // one configuration. Here GovLength is an attribute, where the request above had it as an
    // element.
    const std::string configuration =
        soap(again.httpPort(), asAdmin(MEDIA2, "GetVideoEncoderConfigurations", ""));
    EXPECT_NE(configuration.find("GovLength=\"10\""), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("<tt:Width>320</tt:Width><tt:Height>240</tt:Height>"),
              std::string::npos)
        << configuration;
    // A configuration read back correctly doesn't prove that the encoder uses it, so the stream
    // itself is measured as well.
    const vzcamd_test::StreamReport report =
        vzcamd_test::ffprobeStream(streamUri(again.httpPort()), "tcp", 20s);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.width, 320);
    EXPECT_EQ(report.height, 240);
}

struct SourceCase {
    const char* name;
    const char* source;
    // The main stream's sizes offered, as ResolutionsAvailable.
    std::vector<std::string> mainSizes;
    // Null where the profile isn't checked.
    const char* mainProfile;
    // What a change of the main stream's size is answered.
    const char* mainChange;
};

// Used both to build requests and to search answers, so a match needs the height to follow the
// width with nothing between them.
std::string sizeXml(int width, int height) {
    return "<tt:Width>" + std::to_string(width) + "</tt:Width><tt:Height>" +
           std::to_string(height) + "</tt:Height>";
}

// Leaves out rate control and the H.264 settings, so that the size is the one setting that varies.
// The token chooses the stream: vec0 is the main one, vec1 the sub stream.
std::string setSize(const char* token, int width, int height) {
    return std::string("<Configuration token=\"") + token +
           "\"><tt:Name>H.264</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264"
           "</tt:Encoding><tt:Resolution>" +
           sizeXml(width, height) + "</tt:Resolution></Configuration>";
}

TEST(OnvifMediaStream, AGstSourcesSizesAreOfferedAndFixedStreamsRefuseChanges) {
    if (!vzcamd_test::haveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is missing";
    // GStreamer must be initialised in this process before its elements can be looked up for the
    // next line's check; the server runs as a process of its own.
    gst_init(nullptr, nullptr);
    if (vzcamd::video::h264EncoderName() != "x264enc") GTEST_SKIP() << "x264enc is missing";
    // The first source is raw video, offered whole, halved and quartered: 1280x720, 640x360,
    // 320x180. The second already delivers H.264, so its own size is the only one.
    const SourceCase cases[] = {
        {"encoded here",
         "gst:videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=10/1",
         {sizeXml(1280, 720), sizeXml(640, 360), sizeXml(320, 180)},
         nullptr,
         "SetVideoEncoderConfigurationResponse"},
        {"passed on",
         "gst:videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=10/1 ! "
         "x264enc tune=zerolatency speed-preset=ultrafast cabac=true dct8x8=true key-int-max=5 ! "
         "video/x-h264,profile=high",
         {sizeXml(1280, 720)},
         "High",
         "own H.264, sent on as it comes"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile directory for each case keeps the size set in the first from reaching the
        // second.
        vz::test_support::TempDir profile;
        OnvifServer server(
            {"--rtsp-listen", "127.0.0.1:0"},
            {{"VZCAM_PROFILE_DIR", profile.path().string()}, {"VZCAM_VIDEO", c.source}});
        ASSERT_TRUE(server.started());
        const uint16_t port = server.httpPort();
        const std::string options = soap(port, asAdmin(MEDIA, "GetVideoEncoderConfigurationOptions",
                                                       "<ProfileToken>prof0</ProfileToken>"));
        size_t offered = 0;
        // Stepping one past each match keeps find from returning the same place for ever. Three
        // sizes give a count of 6, one gives 2.
        for (size_t at = 0;
             (at = options.find("<tt:ResolutionsAvailable>", at)) != std::string::npos; ++at) {
            ++offered;
        }
        // Each size twice: in H264 and again in its Extension.
        EXPECT_EQ(offered, 2 * c.mainSizes.size()) << options;
        for (const std::string& size : c.mainSizes) {
            EXPECT_NE(options.find("<tt:ResolutionsAvailable>" + size), std::string::npos)
                << size << "\n"
                << options;
        }
        // Read before the change below, so both cases still report the source's 1280x720.
        const std::string configuration =
            soap(port, asAdmin(MEDIA, "GetVideoEncoderConfiguration",
                               "<ConfigurationToken>vec0</ConfigurationToken>"));
        EXPECT_NE(configuration.find("<tt:Encoding>H264</tt:Encoding><tt:Resolution>" +
                                     sizeXml(1280, 720)),
                  std::string::npos)
            << configuration;
        if (c.mainProfile) {
            EXPECT_NE(configuration.find(std::string("<tt:H264Profile>") + c.mainProfile),
                      std::string::npos)
                << configuration;
        }
        // The same request for both cases: 640x360 is among the first one's offered sizes and is
        // accepted, while the second refuses it with the text in mainChange.
        const std::string change =
            soap(port, asAdmin(MEDIA, "SetVideoEncoderConfiguration", setSize("vec0", 640, 360)));
        EXPECT_NE(change.find(c.mainChange), std::string::npos) << change;
        // The sub stream: within 640x480 at the source's shape, served at
        // /sub, its settings answered and kept.
        const std::string profiles =
            soap(port, asAdmin(MEDIA2, "GetProfiles", "<Type>VideoEncoder</Type>"));
        EXPECT_NE(profiles.find("<tr2:Profiles token=\"prof0\""), std::string::npos) << profiles;
        EXPECT_NE(profiles.find("<tr2:Profiles token=\"prof1\""), std::string::npos) << profiles;
        EXPECT_NE(profiles.find("<tr2:VideoEncoder token=\"vec1\""), std::string::npos) << profiles;
        EXPECT_NE(profiles.find(sizeXml(640, 360)), std::string::npos) << profiles;
        const std::string uri = soap(
            port, asAdmin(MEDIA2, "GetStreamUri",
                          "<Protocol>RtspUnicast</Protocol><ProfileToken>prof1</ProfileToken>"));
        EXPECT_NE(uri.find("/sub</tr2:Uri>"), std::string::npos) << uri;
        // The sub stream already has this size: 1280x720 brought down to 640 wide is 360 high,
        // which fits within 480. Setting what is already there is answered as a success.
        const std::string same =
            soap(port, asAdmin(MEDIA2, "SetVideoEncoderConfiguration", setSize("vec1", 640, 360)));
        EXPECT_NE(same.find("SetVideoEncoderConfigurationResponse"), std::string::npos) << same;
        // 320x180 has the source's shape and fits the sub stream's bounds, so the refusal is for
        // the change itself and not for an impossible size.
        const std::string other =
            soap(port, asAdmin(MEDIA2, "SetVideoEncoderConfiguration", setSize("vec1", 320, 180)));
        EXPECT_NE(other.find("ter:ConfigModify"), std::string::npos) << other;
        EXPECT_NE(other.find("sub stream"), std::string::npos) << other;
    }
}

}  // namespace
