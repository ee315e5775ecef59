// A recorder's first contact with the built vzcamd: it finds the server by
// WS-Discovery (as root, in a network namespace of the test's own), then
// reads the clock, the capabilities, the services, the profiles, a stream
// URI for each profile, the event properties, and opens a pull point and
// pulls it; once signed in with WS-UsernameToken and once with HTTP Digest
// alone. Every reply is validated against the published schemas and each
// stream URI is played by ffprobe. Then onvif-util's whole command list,
// where the outcome of each command is its own and the replay rule's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/server/onvif/onvif_server.h"
#include "tests/server/onvif/private_network.h"
#include "tests/server/onvif/udp_peer.h"
#include "tests/server/video/video_clients.h"

namespace {

using namespace onvif_test;

constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* MEDIA = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* EVENTS = "http://www.onvif.org/ver10/events/wsdl";
constexpr const char* CURL = "/usr/bin/curl";
constexpr const char* ONVIF_UTIL = "/usr/bin/onvif-util";

enum class SignIn { usernameToken, httpDigest };

struct Reply {
    std::string status;
    std::string body;
};

// One SOAP request by curl; with HTTP Digest the envelope carries no token.
Reply call(const std::string& url, const char* ns, const char* operation,
           const std::string& content, SignIn how, User user) {
    const std::string envelope =
        how == SignIn::usernameToken
            ? OnvifHarness::envelope(ns, operation, content, user.name, user.password)
            : OnvifHarness::envelope(ns, operation, content);
    std::vector<std::string> argv = {CURL,
                                     "-s",
                                     "-w",
                                     "\n%{http_code}",
                                     "-H",
                                     "Content-Type: application/soap+xml; charset=utf-8",
                                     "--data-binary",
                                     envelope};
    if (how == SignIn::httpDigest) {
        argv.insert(argv.end(), {"--digest", "-u", std::string(user.name) + ":" + user.password});
    }
    argv.push_back(url);
    const auto run = vz::test_support::runToCompletion(argv, {}, "", std::chrono::seconds(30));
    const size_t last = run.out.rfind('\n');
    if (last == std::string::npos) return {"", run.out + run.err};
    return {run.out.substr(last + 1), run.out.substr(0, last)};
}

// What follows the first `marker` in the text up to the first of `stops`
// (or the end), or "" without the marker.
std::string after(const std::string& text, const std::string& marker, const char* stops = "<") {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = at + marker.size();
    const size_t end = text.find_first_of(stops, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The device service's URL from a Probe to the group, or "" when nothing
// answered.
std::string discover() {
    UdpPeer peer;
    if (!peer.open() || !peer.joinDiscoveryGroup("127.0.0.1")) return "";
    const std::string probe =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header>"
        "<a:MessageID>urn:uuid:6a1f0c52-3b7e-4c1e-9d55-0b7f4e0c2a11</a:MessageID>"
        "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
        "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
        "</s:Header><s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "</d:Probe></s:Body></s:Envelope>";
    if (!peer.sendTo("239.255.255.250", 3702, probe)) return "";
    const auto matches = peer.receive(10s);
    if (!matches) return "";
    return after(*matches, "XAddrs>", " <");
}

struct Step {
    const char* service;  // path of the service, or "" for the pull point's own address
    const char* ns;
    const char* operation;
    std::string content;
};

void onboard(const std::string& deviceUrl, SignIn how) {
    const std::string base = deviceUrl.substr(0, deviceUrl.find("/onvif/"));
    const User user = VIEWER;  // a recorder needs to read only
    std::string pullPoint;
    std::vector<std::string> streams;
    const std::string streamSetup =
        "<StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
        "</tt:Protocol></tt:Transport></StreamSetup>";
    const std::vector<Step> steps = {
        {"/onvif/device_service", DEVICE, "GetSystemDateAndTime", ""},
        {"/onvif/device_service", DEVICE, "GetCapabilities", "<Category>All</Category>"},
        {"/onvif/device_service", DEVICE, "GetServices",
         "<IncludeCapability>true</IncludeCapability>"},
        {"/onvif/media_service", MEDIA, "GetProfiles", ""},
        {"/onvif/media_service", MEDIA, "GetStreamUri",
         streamSetup + "<ProfileToken>prof0</ProfileToken>"},
        {"/onvif/media_service", MEDIA, "GetStreamUri",
         streamSetup + "<ProfileToken>prof1</ProfileToken>"},
        {"/onvif/event_service", EVENTS, "GetEventProperties", ""},
        {"/onvif/event_service", EVENTS, "CreatePullPointSubscription",
         "<InitialTerminationTime>PT60S</InitialTerminationTime>"},
        {"", EVENTS, "PullMessages", "<Timeout>PT1S</Timeout><MessageLimit>10</MessageLimit>"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        const std::string url = *step.service ? base + step.service : pullPoint;
        ASSERT_FALSE(url.empty()) << "no pull point";
        const Reply reply = call(url, step.ns, step.operation, step.content, how, user);
        EXPECT_EQ(reply.status, "200") << reply.body;
        ASSERT_EQ(answerName(reply.body),
                  std::string("{") + step.ns + "}" + step.operation + "Response")
            << reply.body;
        EXPECT_EQ(schemaErrors(reply.body), "") << reply.body;
        if (std::string(step.operation) == "GetStreamUri") {
            streams.push_back(after(reply.body, "<tt:Uri>rtsp://"));
        } else if (std::string(step.operation) == "GetProfiles") {
            EXPECT_NE(reply.body.find("token=\"prof0\""), std::string::npos) << reply.body;
            EXPECT_NE(reply.body.find("token=\"prof1\""), std::string::npos) << reply.body;
        } else if (std::string(step.operation) == "CreatePullPointSubscription") {
            pullPoint = after(reply.body, "<wsa:Address>");
        }
    }
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_NE(streams[0], streams[1]) << "the main and sub streams are one";
    for (const std::string& stream : streams) {
        ASSERT_FALSE(stream.empty());
        const vzcamd_test::StreamReport report = vzcamd_test::ffprobeStream(
            std::string("rtsp://") + user.name + ":" + user.password + "@" + stream, "tcp", 20s);
        EXPECT_TRUE(report.read) << stream << ": " << report.output;
        EXPECT_EQ(report.codec, "h264") << stream;
    }
}

TEST(Onboarding, ARecorderOnboardsWithATokenAndWithDigest) {
    if (::access(CURL, X_OK) != 0) GTEST_SKIP() << "no curl";
    if (!vzcamd_test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    std::string why;
    if (!schemasAvailable(why)) FAIL() << why;
    // Discovery needs the group to itself: the namespace, as root; else the
    // recorder is told the address.
    const std::string noNamespace = enterLoopbackOnlyNetwork();
    std::vector<std::string> arguments = {"--rtsp-listen", "127.0.0.1:0"};
    if (noNamespace.empty()) arguments.push_back("--discovery");
    OnvifServer server(arguments);
    ASSERT_TRUE(server.started()) << server.process().log();
    const std::string told =
        "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/onvif/device_service";
    std::string deviceUrl = told;
    if (noNamespace.empty()) {
        deviceUrl = discover();
        ASSERT_EQ(deviceUrl, told) << server.process().log();
    } else {
        std::cout << "discovery not run: " << noNamespace << "\n";
    }
    for (const SignIn how : {SignIn::usernameToken, SignIn::httpDigest}) {
        SCOPED_TRACE(how == SignIn::usernameToken ? "WS-UsernameToken" : "HTTP Digest");
        onboard(deviceUrl, how);
    }
    // curl's Digest sends each request empty first and is challenged; no
    // sign-in is refused.
    EXPECT_EQ(server.process().log().find("failed sign-in"), std::string::npos)
        << server.process().log();
    // The pull point is still open: the server lets go of the frames its
    // motion watch takes and stops (it did not, holding the capture).
    EXPECT_EQ(server.process().stop(SIGTERM), 0) << server.process().log();
}

// Each node client's own calls for each step it has (both find cameras by
// their Probes in DiscoveryClients.NodeClientsProbeTheGroup); the stream
// URIs each is given play. node-onvif has no call to subscribe or pull, and
// libonvif has no event calls at all (its onboarding is DiscoveryClients').
struct NodeOnboarding {
    const char* module;
    const char* script;
    std::vector<std::string> steps;
};

class NodeClientOnboarding : public ::testing::TestWithParam<NodeOnboarding> {};

TEST_P(NodeClientOnboarding, OnboardsAndItsStreamsPlay) {
    const NodeOnboarding& client = GetParam();
    if (auto missing = nodeClientMissing(client.module)) GTEST_SKIP() << *missing;
    if (!vzcamd_test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
    OnvifServer server({"--rtsp-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started()) << server.process().log();
    const auto run = runNodeClient(client.script, server, VIEWER);
    EXPECT_EQ(run.exitStatus, 0) << describeReport(run) << server.process().log();
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    std::vector<std::string> seen;
    std::vector<std::string> streams;
    for (const auto& step : report.value("steps", nlohmann::json::array())) {
        seen.push_back(step["name"].get<std::string>());
        if (step["ok"].get<bool>() && step["detail"].is_object() &&
            step["detail"].contains("uri")) {
            streams.push_back(step["detail"]["uri"].get<std::string>());
        }
    }
    for (const std::string& name : client.steps) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << "no step " << name;
    }
    ASSERT_EQ(streams.size(), 2u) << describeReport(run);
    for (const std::string& stream : streams) {
        const vzcamd_test::StreamReport played = vzcamd_test::ffprobeStream(
            std::string("rtsp://") + VIEWER.name + ":" + VIEWER.password + "@" +
                stream.substr(std::string("rtsp://").size()),
            "tcp", 20s);
        EXPECT_TRUE(played.read) << stream << ": " << played.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Onboarding, NodeClientOnboarding,
    ::testing::Values(NodeOnboarding{"onvif",
                                     "npm_onvif_onboarding.js",
                                     {"connect", "getSystemDateAndTime", "getCapabilities",
                                      "getServices", "getProfiles", "getStreamUri prof0",
                                      "getStreamUri prof1", "getEventProperties",
                                      "createPullPointSubscription", "pullMessages",
                                      "unsubscribe"}},
                      NodeOnboarding{"node-onvif",
                                     "node_onvif_onboarding.js",
                                     {"init", "getSystemDateAndTime", "getCapabilities",
                                      "getServices", "getProfiles", "getStreamUri prof0",
                                      "getStreamUri prof1", "getEventProperties"}}),
    [](const ::testing::TestParamInfo<NodeOnboarding>& info) {
        return std::string(info.param.module) == "onvif" ? "NpmOnvif" : "NodeOnvif";
    });

// onvif-util's commands, a session each on a server of its own: every read
// is answered. onvif-util reads a setting and writes it back under the same
// WS-UsernameToken when both fall within one millisecond (it has no other
// sign-in), and the write is then refused as a replay, since a token seen
// on a read never changes anything; so a write is either done or refused as
// a replay (the read before it may be refused too, when it reuses the token
// of the write before), never refused for anything else. Two writes at most
// a session: past five failed sign-ins from one address (onvif-util's first
// request, without a user, is one) the address waits a moment, which would
// make the rest depend on timing. Left out: `set password` (it changes the user's
// password), `reboot` (the server stops), `browser` and `view` (they start
// a browser or a player).
struct UtilSession {
    const char* name;
    std::string commands;
    std::vector<std::string> wanted;  // lines of onvif-util's output
    bool writes;
};

TEST(Onboarding, OnvifUtilRunsItsWholeCommandList) {
    if (::access(ONVIF_UTIL, X_OK) != 0) GTEST_SKIP() << "onvif-util is missing";
    // onvif-util probes the group even when given an address.
    if (const auto reason = enterLoopbackOnlyNetwork(); !reason.empty()) GTEST_SKIP() << reason;
    const std::vector<UtilSession> sessions = {
        {"reads",
         "get rtsp\nget rtsp pass\nget rtsp 1\nget capabilities\nget time\nget profiles\n"
         "get profile\nget profile 1\nget video\nget video 1\nget video options\nget imaging\n"
         "get imaging options\nget network\ndump\nhelp\nsafe\nunsafe\n",
         {"successfully connected to host", "name:   vzcamd", "Token 0: prof0", "Token 1: prof1",
          "Profile set to prof1", "Resolution: 640 x 480", "Time Offset:", "IP Address: 127.0.0.1",
          "[GetCapabilitiesResponse]", "[GetSystemDateAndTimeResponse]"},
         false},
        {"size and rate", "set resolution 320x240\nset framerate 10\n", {}, true},
        {"GOV length and bit rate", "set gov_length 20\nset bitrate 512\n", {}, true},
        {"brightness and contrast", "set brightness 40\nset contrast 40\n", {}, true},
        {"saturation and sharpness", "set saturation 40\nset sharpness 40\n", {}, true},
        {"clock and gateway", "sync_time\nset default_gateway 127.0.0.2\n", {}, true},
        {"name servers, address and DHCP",
         "set dns 127.0.0.3\nset ip_address 127.0.0.1\nset dhcp off\n",
         {},
         true},
    };
    for (const UtilSession& session : sessions) {
        SCOPED_TRACE(session.name);
        OnvifServer server({"--discovery", "--rtsp-listen", "127.0.0.1:0"});
        ASSERT_TRUE(server.started()) << server.process().log();
        const auto run = vz::test_support::runToCompletion(
            {ONVIF_UTIL, "-u", ADMINISTRATOR.name, "-p", ADMINISTRATOR.password, "127.0.0.1"}, {},
            session.commands + "quit\n", 60s);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        for (const std::string& line : session.wanted) {
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
        }
        const std::string log = server.process().log();
        std::cout << session.name << ":\n" << run.out << "\n";
        if (!session.writes) {
            EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
            continue;
        }
        // Each command onvif-util reports as failed: a replay refused, or
        // an operation the server does not do.
        size_t refusedAsReplay = 0;
        for (size_t at = 0; (at = log.find("refused: token replayed", at)) != std::string::npos;
             ++at) {
            ++refusedAsReplay;
        }
        size_t failed = 0;
        size_t notSupported = 0;
        for (size_t at = 0; (at = run.out.find("ERROR: ", at)) != std::string::npos; ++at) {
            const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
            if (line.ends_with("ter:ActionNotSupported")) {
                // The host's clock and addresses are the host's to set.
                EXPECT_TRUE(line.find("set network interfaces") != std::string::npos ||
                            line.find("set system date and time") != std::string::npos ||
                            line.find("set DNS") != std::string::npos ||
                            line.find("set default gateway") != std::string::npos)
                    << line;
                ++notSupported;
            } else if (line.ends_with("ter:InvalidArgVal")) {
                // The simulated head's picture has no brightness, contrast,
                // saturation or sharpness (GetOptions offers none).
                EXPECT_TRUE(line.find("set brightness") != std::string::npos ||
                            line.find("set contrast") != std::string::npos ||
                            line.find("set saturation") != std::string::npos ||
                            line.find("set sharpness") != std::string::npos)
                    << line;
                ++notSupported;
            } else {
                EXPECT_TRUE(line.ends_with("ter:NotAuthorized")) << line;
                ++failed;
            }
        }
        EXPECT_EQ(failed, refusedAsReplay) << run.out << log;
        EXPECT_EQ(log.find("repeated failures"), std::string::npos) << log;
        std::cout << session.name << ": " << refusedAsReplay << " refused as replays, "
                  << notSupported << " not supported\n";
    }
}

}  // namespace
