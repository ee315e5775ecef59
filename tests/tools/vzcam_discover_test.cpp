// vzcam list --discover against vzcamd's own WS-Discovery, inside a network
// namespace of the test's own whose loopback carries the discovery group,
// and the reading of ProbeMatches from a table of datagrams.
#include <gtest/gtest.h>

#include "tests/server/onvif/private_network.h"
#include "tests/tools/vzcam_runner.h"
#include "vzcam/ws_discovery.h"

namespace vz_tool_test {
namespace {

using nlohmann::json;

// Discovery is checked from both ends here. One test runs the built program against a live server
// in a private network, and the other hands datagrams built in memory to the reply reader, so
// refusals that a well-behaved server would not provoke can be covered too. The live test depends
// on its order: enter the network, start the server, read its announcements, query it, stop it,
// then query again. The datagram test nests the output of one small builder inside another and
// compares the JSON that comes back.
constexpr auto startLimit = std::chrono::seconds(10);

TEST(VzcamDiscover, FindsTheServersDeviceServiceWithItsScopes) {
    // This comes before the spawn because child processes inherit the network namespace of the
    // process that starts them. A non-empty reason means the namespace could not be entered, and
    // the test is skipped instead of failing.
    if (const std::string reason = onvif_test::enterLoopbackOnlyNetwork(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // Declared ahead of the server so that it is destroyed after it: the directory stays in place
    // for as long as the server can use it.
    TempDir profile;
    // Port 0 lets the system pick free ports, so the real addresses have to be read back from the
    // server's output.
    ChildProcess server =
        ChildProcess::spawn({vzcamdPath(), "--camera", "sim", "--listen", "127.0.0.1:0",
                             "--http-listen", "127.0.0.1:0", "--discovery", "--log-level", "error"},
                            {.environment = {{"VZCAM_PROFILE_DIR", profile.path()}},
                             .input = vz::test_support::Stream::Pipe,
                             .output = vz::test_support::Stream::Pipe});
    std::string http;
    // The discovery socket is open once the announcement lines are out.
    for (int i = 0; i < 2; ++i) {
        const auto line = server.readLine(startLimit);
        ASSERT_TRUE(line);
        if (line->rfind("http ", 0) == 0) http = line->substr(5);
    }
    ASSERT_FALSE(http.empty());

    VzcamRunner runner;
    const json found = runner.runJson({"list", "--discover", "--timeout", "1"});
    ASSERT_EQ(found["devices"].size(), 1u) << found.dump(1);
    const json& device = found["devices"][0];
    EXPECT_EQ(device["xaddrs"], json::array({"http://" + http + "/onvif/device_service"}));
    EXPECT_EQ(device["name"], "vzcamd");
    EXPECT_EQ(device["hardware"], "vzcamd");
    EXPECT_EQ(device["from"], "127.0.0.1");
    // The endpoint differs between devices, so only its prefix is checked; rfind with position 0
    // can match nowhere but at the start.
    EXPECT_EQ(device["endpoint"].get<std::string>().rfind("urn:uuid:", 0), 0u) << device;
    EXPECT_NE(device["types"].dump().find("NetworkVideoTransmitter"), std::string::npos);
    EXPECT_NE(device["scopes"].dump().find("onvif://www.onvif.org/type/ptz"), std::string::npos);

    const ProcessResult human = runner.run({"list", "--discover", "--timeout", "1"});
    EXPECT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("\tvzcamd (vzcamd) from 127.0.0.1\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("\t\txaddr http://" + http + "/onvif/device_service\n"),
              std::string::npos)
        << human.out;
    // The stop is both a check of a clean exit and a precondition of the last query below, which
    // expects silence.
    EXPECT_EQ(exitCode(server.terminate(std::chrono::seconds(5))), 0);

    // The wait is the discovery's own.
    EXPECT_EQ(runner.run({"list", "--timeout", "1"}).exitStatus, 2);
    EXPECT_EQ(runner.run({"list", "--discover", "--timeout", "0"}).exitStatus, 2);

    // Once the server is gone nothing answers, and the list says so.
    const ProcessResult none = runner.run({"list", "--discover", "--timeout", "0.3"});
    // Finding no device is a valid result, not a failure, so the status stays 0.
    EXPECT_EQ(none.exitStatus, 0) << none.err;
    EXPECT_NE(none.out.find("(none answered)"), std::string::npos) << none.out;
}

// Wraps finished match fragments in a SOAP envelope. The prefixes e, w and x differ from the a and
// d of the program's own probe, so a reader tied to those prefixes would find nothing. Arguments
// go in unescaped and must already be valid XML text.
std::string probeMatches(const std::string& relatesTo, const std::string& action,
                         const std::string& matches) {
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:x=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header><w:Action>" +
           action + "</w:Action><w:RelatesTo>" + relatesTo +
           "</w:RelatesTo></e:Header><e:Body><x:ProbeMatches>" + matches +
           "</x:ProbeMatches></e:Body></e:Envelope>";
}

// Builds one match to be placed inside probeMatches, which declares the prefixes used here.
// Several fragments can be joined to put more than one device in a datagram. Scopes and addresses
// are each a single string with spaces between the items.
std::string match(const std::string& endpoint, const std::string& scopes,
                  const std::string& xaddrs) {
    return "<x:ProbeMatch><w:EndpointReference><w:Address>" + endpoint +
           "</w:Address></w:EndpointReference><x:Types>tdn:NetworkVideoTransmitter</x:Types>"
           "<x:Scopes>" +
           scopes + "</x:Scopes><x:XAddrs>" + xaddrs +
           "</x:XAddrs><x:MetadataVersion>1</x:MetadataVersion></x:ProbeMatch>";
}

// Each rejected case breaks one condition: a foreign RelatesTo, an action other than ProbeMatches,
// or bytes that are no XML. The first two carry a well-formed match, so only the header can be the
// ground for refusing them.
TEST(VzcamDiscover, ReadsOnlyTheMatchesOfItsOwnProbe) {
    const std::string ours = "urn:uuid:0a0b0c0d-0000-4000-8000-000000000001";
    const std::string action = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
    const std::string scopes =
        "onvif://www.onvif.org/name/Hall%20Camera onvif://www.onvif.org/hardware/PTZ-9 "
        "onvif://www.onvif.org/type/ptz";
    struct Case {
        const char* name;
        std::string datagram;
        size_t matches;
    };
    const std::vector<Case> cases{
        {"one match",
         probeMatches(
             ours, action,
             match("urn:uuid:1", scopes,
                   "http://10.0.0.5/onvif/device_service http://[fd00::5]/onvif/device_service")),
         1},
        {"two matches",
         probeMatches(
             ours, action,
             match("urn:uuid:1", scopes, "http://a/") + match("urn:uuid:2", "", "http://b/")),
         2},
        {"another probe's",
         probeMatches("urn:uuid:someone-else", action, match("urn:uuid:1", scopes, "http://a/")),
         0},
        {"a Hello",
         probeMatches(ours, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello",
                      match("urn:uuid:1", scopes, "http://a/")),
         0},
        {"not XML", "\x01\x02 garbage <", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = vzcam_cli::readProbeMatches(c.datagram, ours, "10.0.0.5");
        // Must stop the test on a mismatch, because the code after the loop indexes into the
        // results of the first two cases.
        ASSERT_EQ(found.size(), c.matches);
    }
    const json first = vzcam_cli::readProbeMatches(cases[0].datagram, ours, "10.0.0.5")[0];
    EXPECT_EQ(first["endpoint"], "urn:uuid:1");
    // The scope holds "Hall%20Camera", so this shows that percent escapes are decoded in the name.
    EXPECT_EQ(first["name"], "Hall Camera");
    EXPECT_EQ(first["hardware"], "PTZ-9");
    EXPECT_EQ(first["from"], "10.0.0.5");
    EXPECT_EQ(first["xaddrs"], json::array({"http://10.0.0.5/onvif/device_service",
                                            "http://[fd00::5]/onvif/device_service"}));
    EXPECT_EQ(first["scopes"].size(), 3u);
    const json second = vzcam_cli::readProbeMatches(cases[1].datagram, ours, "10.0.0.5")[1];
    // A match without scopes yields an empty name and an empty array, not null and not an array
    // holding one empty string.
    EXPECT_EQ(second["name"], "");
    EXPECT_EQ(second["scopes"], json::array());

    // The Probe names the type it asks for and its own message.
    const std::string probe = vzcam_cli::discoveryProbe(ours);
    EXPECT_NE(probe.find("<a:MessageID>" + ours + "</a:MessageID>"), std::string::npos);
    EXPECT_NE(probe.find("<d:Types>dn:NetworkVideoTransmitter</d:Types>"), std::string::npos);
}

}  // namespace
}  // namespace vz_tool_test
