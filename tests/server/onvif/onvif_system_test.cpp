// The service's restart and its log over ONVIF, in process and on the built
// vzcamd: SystemReboot is answered and then the server ends in order with
// the status its unit restarts; GetSystemLog answers the last lines of
// --log-file, bounded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/video/video_clients.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "vzcamd/hashes.h"

namespace {

using namespace onvif_test;

constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
// Answer names are compared in the form {namespace}LocalName, so each test appends the response
// element's name to this prefix.
const std::string RESPONSE = std::string("{") + DEVICE + "}";

std::string asAdmin(const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope(DEVICE, operation, content, "admin", ADMIN_PASSWORD);
}

TEST(OnvifSystem, RebootIsAnsweredAndThenRestartsTheService) {
    // The callback captures the shared pointer by value, so the counter lives as long as any copy
    // of the callback does.
    auto restarts = std::make_shared<std::atomic<int>>(0);
    HarnessOptions options;
    options.restart = [restarts] { ++*restarts; };
    OnvifHarness harness(options);
    const auto viewer =
        harness.post(OnvifHarness::envelope(DEVICE, "SystemReboot", "", "viewer", VIEWER_PASSWORD));
    EXPECT_EQ(answerName(viewer.body), "Fault ter:NotAuthorized") << viewer.body;
    // A refused request must not reach the restart callback at all, so the count is checked before
    // the administrator's request.
    EXPECT_EQ(restarts->load(), 0);
    const auto answer = harness.post(asAdmin("SystemReboot"));
    ASSERT_EQ(answerName(answer.body), RESPONSE + "SystemRebootResponse") << answer.body;
    EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    EXPECT_NE(answer.body.find("restarts"), std::string::npos);
    // The count is read straight after the answer arrives, so the callback has to have run by the
    // time post() returns.
    EXPECT_EQ(restarts->load(), 1);

    // A harness without a restart callback has nothing to call, and the service must say so with a
    // fault instead of answering as if it would restart.
    OnvifHarness cannot;
    const auto refused = cannot.post(asAdmin("SystemReboot"));
    EXPECT_EQ(answerName(refused.body), "Fault ter:ActionNotSupported") << refused.body;
}

TEST(OnvifSystem, TheLogsLastLinesBounded) {
    vz::test_support::TempDir directory;
    const std::string path = (directory.path() / "vzcamd.log").string();
    {
        std::ofstream out(path);
        // Each line carries a control character that XML 1.0 does not allow and three characters
        // around markup, to show how the service makes log text fit for XML.
        for (int i = 0; i < 2000; ++i) out << "line " << i << " \x01 <&>\n";
        // The last line has no newline, as when the log is read in the middle of a write; it must
        // be answered as well.
        out << "unfinished";
    }
    HarnessOptions options;
    options.logFile = path;
    OnvifHarness harness(options);
    const auto answer = harness.post(asAdmin("GetSystemLog", "<LogType>System</LogType>"));
    ASSERT_EQ(answerName(answer.body), RESPONSE + "GetSystemLogResponse") << answer.body.size();
    EXPECT_EQ(schemaErrors(answer.body), "");
    // The control character comes back as "?" and the markup characters as entities, with the
    // unfinished line closing the string.
    EXPECT_NE(answer.body.find("line 1999 ? &lt;&amp;&gt;\nunfinished</tt:String>"),
              std::string::npos);
    // The limit is 500 lines: 1501 to 1999 are 499, and the unfinished line is the last one. At 16
    // bytes a line that is about 8000 bytes, so the line count is the bound at work here and not
    // the size.
    EXPECT_NE(answer.body.find("<tt:String>line 1501 "), std::string::npos);
    EXPECT_EQ(answer.body.find("line 1500 "), std::string::npos);

    // A long log is read from its end only, a cut line left out.
    {
        // Opening without append mode replaces the earlier log. The harness stays the same, so the
        // next answer also shows that the file is read at each request.
        std::ofstream out(path);
        out << std::string(300 * 1024, 'x') << "\nlast\n";
    }
    const auto long_ = harness.post(asAdmin("GetSystemLog", "<LogType>System</LogType>"));
    ASSERT_EQ(answerName(long_.body), RESPONSE + "GetSystemLogResponse");
    // The file is 307206 bytes, nearly all of it one line. A read from the end starts inside that
    // line, and its remainder is dropped, which leaves "last" alone in the string.
    EXPECT_NE(long_.body.find("<tt:String>last\n</tt:String>"), std::string::npos);
    EXPECT_LT(long_.body.size(), 70u * 1024);

    const auto access = harness.post(asAdmin("GetSystemLog", "<LogType>Access</LogType>"));
    EXPECT_EQ(answerName(access.body), "Fault ter:ActionNotSupported ter:AccessLogUnavailable");
    const auto viewer = harness.post(OnvifHarness::envelope(
        DEVICE, "GetSystemLog", "<LogType>System</LogType>", "viewer", VIEWER_PASSWORD));
    EXPECT_EQ(answerName(viewer.body), "Fault ter:NotAuthorized");

    // Without a log file the fault's text has to name the option that would provide one.
    OnvifHarness noFile;
    const auto none = noFile.post(asAdmin("GetSystemLog", "<LogType>System</LogType>"));
    EXPECT_EQ(answerName(none.body), "Fault ter:ActionNotSupported ter:SystemlogUnavailable");
    EXPECT_NE(none.body.find("--log-file"), std::string::npos);
}

// One HTTP exchange on a connection of its own, bounded.
std::string exchange(uint16_t port, const std::string& path, const std::string& type,
                     const std::string& body) {
    const int fd = vz::test_support::connectLoopback(port);
    if (fd < 0) return "";
    // The limit holds for each recv() and not for the whole exchange: a server that keeps sending
    // is read on.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // "Connection: close" matters to the loop below, which reads until the server closes. On a
    // connection kept open it would sit out the receive limit before returning.
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: " + type +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // test program. A partial send counts as a failure too.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return "";
    }
    std::string answer;
    char buffer[4096];
    // Ends on 0 when the server closes and on -1 at an error or the time limit; what came before
    // is returned in either case.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(fd);
    return answer;
}

// The status line's code of an RTSP DESCRIBE, answering gst-rtsp-server's
// Digest challenge as the user when one is named.
int describeStatus(uint16_t port, const std::string& user = "", const std::string& password = "") {
    // The same string goes into the request line, the Authorization header and the hash, which
    // must agree for the digest to match.
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    const int fd = vz::test_support::connectLoopback(port);
    if (fd < 0) return -1;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int sequence = 0;
    // Sends one DESCRIBE on the open connection with the next CSeq, 1 and then 2. The argument is
    // either empty or a whole header line with its own line end, since the blank line that closes
    // the request follows directly.
    auto ask = [&](const std::string& authorization) {
        const std::string request = "DESCRIBE " + uri +
                                    " RTSP/1.0\r\nCSeq: " + std::to_string(++sequence) +
                                    "\r\nAccept: application/sdp\r\n" + authorization + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[4096];
        // Reading stops once the headers are complete, because only the status line and the
        // challenge are used; a description after them may be left unread.
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    };
    // The first request goes without credentials, as the nonce to hash comes from the server's
    // 401. With no user named, that first answer is the result.
    std::string answer = ask("");
    if (!user.empty() && answer.starts_with("RTSP/1.0 401")) {
        // 7 is the length of nonce=" and moves the position to the value, which runs up to the
        // next quote.
        const size_t at = answer.find("nonce=\"") + 7;
        const std::string nonce = answer.substr(at, answer.find('"', at) - at);
        using vzcamd::digestHex, vzcamd::HashKind;
        // Digest without qop: MD5 of HA1, nonce and HA2 joined by colons. The realm is fixed here
        // and not read from the challenge, so it has to change together with the server's.
        const std::string ha1 = digestHex(HashKind::md5, user + ":vzcamd:" + password);
        const std::string ha2 = digestHex(HashKind::md5, "DESCRIBE:" + uri);
        const std::string response = digestHex(HashKind::md5, ha1 + ":" + nonce + ":" + ha2);
        answer = ask("Authorization: Digest username=\"" + user + "\", realm=\"vzcamd\", nonce=\"" +
                     nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n");
    }
    ::close(fd);
    // -1 stands for no connection or no RTSP answer, which lets callers tell a dead server from a
    // refused sign-in.
    if (!answer.starts_with("RTSP/1.0 ")) return -1;
    // "RTSP/1.0 " is 9 characters long, and atoi() stops at the space after the code, so "RTSP/1.0
    // 401 Unauthorized" gives 401.
    return std::atoi(answer.c_str() + 9);
}

std::string soap(uint16_t port, const std::string& envelope) {
    return exchange(port, "/onvif/device_service", "application/soap+xml", envelope);
}

std::string envelopeAs(User user, const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope(DEVICE, operation, content, user.name, user.password);
}

// On the built server: a user made over ONVIF signs in on the page and to
// RTSP at once, and no more once deleted, its password in no line of the log; a reboot is answered,
// then the server ends in order with status 3.
TEST(OnvifSystem, OnTheBuiltServer) {
    OnvifServer server({"--rtsp-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    const uint16_t port = server.httpPort();
    // The RTSP port is also chosen at startup and is known only from the log, so the line must be
    // there before it is searched.
    ASSERT_TRUE(server.process().waitForLog("RTSP listening on "));
    const std::string log = server.process().log();
    // The inner search finds the message and the outer one the first address after it, so an
    // address logged earlier is not taken.
    const size_t rtspAt = log.find("rtsp://127.0.0.1:", log.find("RTSP listening on "));
    const auto rtsp = static_cast<uint16_t>(std::atoi(log.c_str() + rtspAt + 17));
    ASSERT_NE(rtsp, 0);
    // Refused before the user exists, so a later success can only come from CreateUsers.
    EXPECT_EQ(describeStatus(rtsp, "fresh", "fresh-secret-42"), 401);
    const std::string created =
        soap(port, envelopeAs(ADMINISTRATOR, "CreateUsers",
                              "<User><tt:Username>fresh</tt:Username><tt:Password>fresh-secret-42"
                              "</tt:Password><tt:UserLevel>Operator</tt:UserLevel></User>"));
    ASSERT_NE(created.find("CreateUsersResponse"), std::string::npos) << created;
    const std::string page = exchange(port, "/api/login", "application/json",
                                      R"({"user":"fresh","password":"fresh-secret-42"})");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
    const std::string signedIn = soap(port, OnvifHarness::envelope(DEVICE, "GetDeviceInformation",
                                                                   "", "fresh", "fresh-secret-42"));
    EXPECT_NE(signedIn.find("GetDeviceInformationResponse"), std::string::npos) << signedIn;
    const int described = describeStatus(rtsp, "fresh", "fresh-secret-42");
    // Anything but 401 shows that the sign-in was accepted, whatever the stream itself answers; -1
    // is ruled out separately because it would pass the first check.
    EXPECT_NE(described, 401);
    EXPECT_NE(described, -1);
    const std::string deleted =
        soap(port, envelopeAs(ADMINISTRATOR, "DeleteUsers", "<Username>fresh</Username>"));
    ASSERT_NE(deleted.find("DeleteUsersResponse"), std::string::npos) << deleted;
    EXPECT_EQ(describeStatus(rtsp, "fresh", "fresh-secret-42"), 401);
    // A user from the users file still gets in, so the 401 above belongs to the deleted user and
    // not to RTSP as a whole.
    EXPECT_NE(describeStatus(rtsp, VIEWER.name, VIEWER.password), 401);

    const std::string rebooted = soap(port, envelopeAs(ADMINISTRATOR, "SystemReboot"));
    EXPECT_TRUE(rebooted.starts_with("HTTP/1.1 200")) << rebooted;
    EXPECT_NE(rebooted.find("SystemRebootResponse"), std::string::npos) << rebooted;
    const int status = server.process().stop(0, 10s);
    // WEXITSTATUS has a meaning only after a normal exit, so an end by signal has to stop the test
    // here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(server.process().log().find("restart"), std::string::npos);
    // Searched after the process has ended, so the log covers the shutdown as well. By then the
    // password has been sent in CreateUsers, the page's login and a SOAP request.
    EXPECT_EQ(server.process().log().find("fresh-secret-42"), std::string::npos);
}

// The body of an HTTP answer.
std::string bodyOf(const std::string& answer) {
    // The first blank line ends the headers. A failed exchange gives an empty body, which
    // schemaErrors() then reports as not XML.
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Only the namespace differs from envelopeAs(): soap() posts these to the device service's path
// too, so the server has to accept media operations there.
std::string mediaAs(User user, const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope("http://www.onvif.org/ver10/media/wsdl", operation, content,
                                  user.name, user.password);
}

// A 1280x720 camera: two profiles, the main stream at the camera's size on
// /live and the sub stream at 640x360 on /sub, each encoder configuration
// with its own size, every answer valid; the sub stream plays at that size.
TEST(OnvifSystem, TheMainAndTheSubStreamsProfilesNameTheirOwnSizesAndStreams) {
    OnvifServer server({"--rtsp-listen", "127.0.0.1:0"},
                       {{"VZCAM_VIDEO",
                         "gst:videotestsrc is-live=true ! video/x-raw,width=1280,height=720,"
                         "framerate=10/1"}});
    ASSERT_TRUE(server.started());
    const uint16_t port = server.httpPort();
    const std::string profiles = bodyOf(soap(port, mediaAs(VIEWER, "GetProfiles")));
    EXPECT_EQ(schemaErrors(profiles), "") << profiles;
    for (const char* part :
         {"token=\"prof0\"", "token=\"prof1\"", "token=\"vec0\"", "token=\"vec1\"",
          "<tt:Width>1280</tt:Width><tt:Height>720</tt:Height>",
          "<tt:Width>640</tt:Width><tt:Height>360</tt:Height>"}) {
        EXPECT_NE(profiles.find(part), std::string::npos) << part << "\n" << profiles;
    }
    struct Stream {
        const char* profile;
        const char* encoder;
        const char* path;
        int width, height;
    };
    for (const Stream& stream :
         {Stream{"prof0", "vec0", "/live", 1280, 720}, Stream{"prof1", "vec1", "/sub", 640, 360}}) {
        SCOPED_TRACE(stream.profile);
        const std::string uri = bodyOf(soap(
            port, mediaAs(VIEWER, "GetStreamUri",
                          std::string("<ProfileToken>") + stream.profile + "</ProfileToken>")));
        EXPECT_EQ(schemaErrors(uri), "") << uri;
        const size_t from = uri.find("<tt:Uri>");
        ASSERT_NE(from, std::string::npos) << uri;
        // 8 is the length of "<tt:Uri>". With the tag at 100 and its end tag at 130, the URL is
        // the 22 characters from 108.
        const std::string url = uri.substr(from + 8, uri.find("</tt:Uri>") - from - 8);
        EXPECT_TRUE(url.ends_with(stream.path)) << url;
        // Width and height are matched as one adjacent pair, so a right width beside a wrong
        // height does not pass.
        const std::string size = "<tt:Width>" + std::to_string(stream.width) +
                                 "</tt:Width><tt:Height>" + std::to_string(stream.height) +
                                 "</tt:Height>";
        const std::string encoder =
            bodyOf(soap(port, mediaAs(VIEWER, "GetVideoEncoderConfiguration",
                                      std::string("<ConfigurationToken>") + stream.encoder +
                                          "</ConfigurationToken>")));
        EXPECT_EQ(schemaErrors(encoder), "") << encoder;
        EXPECT_NE(encoder.find(size), std::string::npos) << encoder;
        const std::string options = bodyOf(soap(
            port, mediaAs(VIEWER, "GetVideoEncoderConfigurationOptions",
                          std::string("<ProfileToken>") + stream.profile + "</ProfileToken>")));
        EXPECT_EQ(schemaErrors(options), "") << options;
        EXPECT_NE(options.find(size), std::string::npos) << options;
        // Without ffprobe only the playing is skipped; the checks of the answers above have
        // already run for this stream.
        if (!vzcamd_test::haveProgram("ffprobe")) continue;
        // Watching takes a sign-in: the viewer's, in the URL.
        const std::string signedUrl =
            "rtsp://" + std::string(VIEWER.name) + ":" + VIEWER.password + "@" + url.substr(7);
        const auto played = vzcamd_test::ffprobeStream(signedUrl, "tcp");
        ASSERT_TRUE(played.read) << played.output << "\n" << server.process().log();
        EXPECT_EQ(played.width, stream.width);
        EXPECT_EQ(played.height, stream.height);
    }
}

}  // namespace
