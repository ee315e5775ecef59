// The device service's network and time settings: the ports of the running
// front ends, and the host's name servers, gateways and clock, reported as
// the host has them and never changed through ONVIF.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "vzcamd/onvif/host_network.h"

namespace {

using namespace onvif_test;
using vzcamd::onvif::HostDns;

// Checks the device service's network and time operations from two sides. A table of requests,
// sent as a viewer or an administrator, expects the readings to be answered and the settings to be
// refused with a fault. The parsers behind the readings are then given fixed texts in the formats
// of resolv.conf and the kernel's route table, and the last test compares the service's answers
// with what the same host functions return on the machine running it.
constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
// Ends with the closing brace, so a row appends the element's name: RESPONSE + "GetNTPResponse"
// gives the full name of that answer.
const std::string RESPONSE = std::string("{") + DEVICE + "}";

struct SettingCase {
    const char* name;
    const char* user;
    const char* password;
    const char* operation;
    const char* content;
    // Owned, unlike the other fields, because rows build it by concatenation and a pointer into
    // that temporary would not last.
    std::string expected;  // answerName
    const char* contains;  // text the answer holds, or ""
};

void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << c.name;
}

class Settings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(Settings, ReadFromTheHostAndNeverWritten) {
    const SettingCase& c = GetParam();
    OnvifHarness harness;
    const auto answer =
        harness.post(OnvifHarness::envelope(DEVICE, c.operation, c.content, c.user, c.password));
    EXPECT_EQ(answerName(answer.body), c.expected) << answer.body;
    // Only results are validated here; a row whose expected name begins with "Fault" skips the
    // schemas.
    if (!c.expected.starts_with("Fault")) {
        EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    }
    // No guard is needed for an empty text: find("") returns 0, which differs from npos.
    EXPECT_NE(answer.body.find(c.contains), std::string::npos) << answer.body;
}

// Sent by both an administrator and a viewer: the first is told that the action isn't supported,
// the second that it isn't authorized, so the user's rights must be judged before the operation is
// refused as such.
constexpr const char* PROTOCOLS =
    "<NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>80</tt:Port>"
    "</NetworkProtocols>";
constexpr const char* DATE_AND_TIME =
    "<DateTimeType>Manual</DateTimeType><DaylightSavings>false</DaylightSavings>";

// The first row's text runs from the HTTP entry into the RTSP one, which fixes their order and
// that nothing stands between them. The clock row looks for &apos; because the answer is searched
// as raw XML, before entities are resolved.
INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingCase{"protocolsNameTheRunningPorts", "viewer", VIEWER_PASSWORD,
                    "GetNetworkProtocols", "", RESPONSE + "GetNetworkProtocolsResponse",
                    "<tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>8080</tt:Port>"
                    "</tds:NetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name>"
                    "<tt:Enabled>true</tt:Enabled><tt:Port>8554</tt:Port>"},
        SettingCase{"protocolsNotSet", "admin", ADMIN_PASSWORD, "SetNetworkProtocols", PROTOCOLS,
                    "Fault ter:ActionNotSupported", "--http-listen"},
        SettingCase{"protocolsNotSetByAViewer", "viewer", VIEWER_PASSWORD, "SetNetworkProtocols",
                    PROTOCOLS, "Fault ter:NotAuthorized", ""},
        SettingCase{"noTimeServersOfItsOwn", "viewer", VIEWER_PASSWORD, "GetNTP", "",
                    RESPONSE + "GetNTPResponse", "<tt:FromDHCP>false</tt:FromDHCP>"},
        SettingCase{"timeServersNotSet", "admin", ADMIN_PASSWORD, "SetNTP",
                    "<FromDHCP>true</FromDHCP>", "Fault ter:ActionNotSupported", "host"},
        SettingCase{"clockIsTheHosts", "admin", ADMIN_PASSWORD, "SetSystemDateAndTime",
                    DATE_AND_TIME, "Fault ter:ActionNotSupported", "host&apos;s clock"},
        SettingCase{"nameServers", "viewer", VIEWER_PASSWORD, "GetDNS", "",
                    RESPONSE + "GetDNSResponse", "<tt:FromDHCP>false</tt:FromDHCP>"},
        SettingCase{"nameServersNotSet", "admin", ADMIN_PASSWORD, "SetDNS",
                    "<FromDHCP>true</FromDHCP>", "Fault ter:ActionNotSupported", "host"},
        SettingCase{"gateways", "viewer", VIEWER_PASSWORD, "GetNetworkDefaultGateway", "",
                    RESPONSE + "GetNetworkDefaultGatewayResponse", "<tds:NetworkGateway>"},
        SettingCase{"gatewaysNotSet", "admin", ADMIN_PASSWORD, "SetNetworkDefaultGateway",
                    "<IPv4Address>10.0.0.1</IPv4Address>", "Fault ter:ActionNotSupported", "host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostNetwork, ResolvConfAsTheResolverReadsIt) {
    // Each line tries one rule: two spaces still separate, an address with a zone (%eth0) and a
    // word that is no address are dropped, comments and options add nothing, and the later search
    // line replaces the domain before it, so old.example is absent below.
    const HostDns dns = vzcamd::onvif::parseResolvConf(
        "# managed\nnameserver 10.0.0.53\nnameserver  2001:db8::53\nnameserver fe80::1%eth0\n"
        "nameserver not-an-address\ndomain old.example\nsearch lab.example corp.example\n"
        "options ndots:2\n");
    EXPECT_EQ(dns.ipv4Servers, std::vector<std::string>{"10.0.0.53"});
    EXPECT_EQ(dns.ipv6Servers, std::vector<std::string>{"2001:db8::53"});
    EXPECT_EQ(dns.searchDomains, (std::vector<std::string>{"lab.example", "corp.example"}));
    EXPECT_TRUE(vzcamd::onvif::parseResolvConf("").ipv4Servers.empty());
}

TEST(HostNetwork, DefaultGatewaysFromTheKernelsRoutes) {
    const std::string routes =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth2\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth3\t00000000\tnothex\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    // The order is that of the lines, which here is also that of the metrics, 0 and 100.
    EXPECT_EQ(vzcamd::onvif::parseDefaultGateways(routes),
              (std::vector<std::string>{"192.0.2.1", "10.0.0.1"}));
}

// What the service answers is what the host's files say.
TEST(HostNetwork, TheAnswersAreTheHostsOwn) {
    OnvifHarness harness;
    const auto gateways = harness.post(
        OnvifHarness::envelope(DEVICE, "GetNetworkDefaultGateway", "", "viewer", VIEWER_PASSWORD));
    // The expected values come from the running machine, so a host without a default gateway gives
    // the loop nothing to compare.
    for (const std::string& gateway : vzcamd::onvif::hostDefaultGateways()) {
        EXPECT_NE(gateways.body.find("<tt:IPv4Address>" + gateway + "</tt:IPv4Address>"),
                  std::string::npos)
            << gateways.body;
    }
    const auto dns =
        harness.post(OnvifHarness::envelope(DEVICE, "GetDNS", "", "viewer", VIEWER_PASSWORD));
    // Only the IPv4 servers are compared with the answer.
    for (const std::string& server : vzcamd::onvif::hostDns().ipv4Servers) {
        EXPECT_NE(dns.body.find("<tt:IPv4Address>" + server + "</tt:IPv4Address>"),
                  std::string::npos)
            << dns.body;
    }
}

}  // namespace
