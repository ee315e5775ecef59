// Which Probes this device answers: the probes real clients sent, and the
// types, scopes and broken datagrams they could have sent.
#include "vzcamd/onvif/discovery_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vzcamd/onvif/discovery_identity.h"
#include "vzcamd/onvif/discovery_messages.h"

namespace {

using vzcamd::onvif::DatagramKind;
using vzcamd::onvif::readProbe;

// A file that cannot be opened gives an empty string. The table expects an empty datagram to be
// malformed, so a case that relies on a lost fixture fails on its kind.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(DISCOVERY_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A Probe with the given Probe content, in the style of a SOAP 1.2 client.
std::string probe(const std::string& content, const std::string& messageId = "uuid:probe-1",
                  const std::string& declarations = "") {
    // The declarations go inside the Envelope's start tag and so need a leading space, as in " " +
    // NETWORK. The prefix q is bound on the Probe element, which is why types(), scopes() and
    // nested() can use it without declaring it. An empty messageId leaves an empty MessageID
    // element, not a missing one. The XML declaration is exactly 21 characters long, and the
    // external_entity case cuts that many to put its DOCTYPE first; a change to it must be made
    // there too.
    return R"(<?xml version="1.0"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope")"
           R"( xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing")" +
           declarations + "><e:Header><w:MessageID>" + messageId +
           "</w:MessageID></e:Header><e:Body>"
           R"(<q:Probe xmlns:q="http://schemas.xmlsoap.org/ws/2005/04/discovery">)" +
           content + "</q:Probe></e:Body></e:Envelope>";
}

// The declarations sit on the Types element itself, so a prefix in the list has to be resolved
// with the namespaces in force at that element. Empty declarations leave only a space in the tag,
// which XML allows.
std::string types(const std::string& list, const std::string& declarations) {
    return "<q:Types " + declarations + ">" + list + "</q:Types>";
}

// The prefixes n and v are arbitrary choices of the sender: only the namespace they are bound to
// may decide a match.
const std::string NETWORK = R"(xmlns:n="http://www.onvif.org/ver10/network/wsdl")";
const std::string DEVICE = R"(xmlns:v="http://www.onvif.org/ver10/device/wsdl")";

// An empty matchBy leaves the attribute out altogether, which is how the cases reach the default
// rule; it does not send MatchBy="".
std::string scopes(const std::string& list, const std::string& matchBy = "") {
    const std::string attribute = matchBy.empty() ? "" : " MatchBy=\"" + matchBy + "\"";
    return "<q:Scopes" + attribute + ">" + list + "</q:Scopes>";
}

// Opens and closes depth elements inside one another: nested(2) holds <x><x></x></x>. Envelope,
// Body, Probe and Extension add four levels, so nested(10) reaches level 14, which must still be
// read, and nested(40) reaches level 44, which must be refused. The reader's limit may lie
// anywhere between the two.
std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<x>";
        close += "</x>";
    }
    return "<q:Extension>" + open + close + "</q:Extension>";
}

// Feeds helloMessage for the hello_from_a_device case: another device's Hello must be classed as
// other, not as malformed.
const vzcamd::onvif::Announcement ANOTHER_DEVICE = {
    "urn:uuid:x", {"dn:NetworkVideoTransmitter"}, {}, "http://h/", 1};

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores. Rows whose kind is not probe carry false in the last
// field, which is then not looked at.
struct ProbeCase {
    const char* name;
    std::string datagram;
    DatagramKind kind;
    bool answered;  // when kind is probe
};

class ProbeTable : public testing::TestWithParam<ProbeCase> {};

// The kind is asserted first, because the probe's contents are of interest only when the datagram
// was read as one. An accepted Probe must also have a message id, since the answer names it in
// RelatesTo.
TEST_P(ProbeTable, ReadAndMatched) {
    const ProbeCase& c = GetParam();
    const auto reading = readProbe(c.datagram);
    ASSERT_EQ(reading.kind, c.kind);
    if (c.kind != DatagramKind::probe) return;
    EXPECT_FALSE(reading.probe.messageId.empty());
    // The match is made against the device's own description, so a change to the types or scopes
    // it offers can turn the expected answers in the table.
    EXPECT_EQ(vzcamd::onvif::probeMatches(reading.probe, vzcamd::onvif::deviceDescription()),
              c.answered);
}

const std::string RFC3986 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
// This rule compares the whole string, so .../type does not match .../type/ptz here, though it
// does under rfc3986.
const std::string STRCMP0 = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";
// Entity b stands for five times a, and a for ten letters, so the body would expand to 50
// characters. Even a document that expands this little must be dropped, so the case does not
// depend on a size limit.
const std::string LAUGHS =
    R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;">]>)"
    R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body>&b;</e:Body></e:Envelope>)";

// Where a Probe lists several types or scopes, the device must offer them all: one it lacks means
// no answer. An unmet type, scope or matching rule still leaves a valid Probe with no match,
// whereas an undeclared prefix makes the datagram malformed. The truncated case keeps 200
// characters, which end inside the closing Header tag, before any Body.
INSTANTIATE_TEST_SUITE_P(
    Probes, ProbeTable,
    testing::Values(
        // As the clients sent them.
        ProbeCase{"node_onvif_transmitter", fixture("node-onvif-transmitter.xml"),
                  DatagramKind::probe, true},
        ProbeCase{"node_onvif_device_in_network_namespace", fixture("node-onvif-device.xml"),
                  DatagramKind::probe, false},
        ProbeCase{"node_onvif_display", fixture("node-onvif-display.xml"), DatagramKind::probe,
                  false},
        ProbeCase{"onvif_util", fixture("onvif-util.xml"), DatagramKind::probe, true},
        ProbeCase{"npm_onvif_default_namespace", fixture("npm-onvif.xml"), DatagramKind::probe,
                  true},
        // Types by namespace, whatever the prefix.
        ProbeCase{"no_types_no_scopes", probe(""), DatagramKind::probe, true},
        ProbeCase{"device_type", probe(types("v:Device", DEVICE)), DatagramKind::probe, true},
        ProbeCase{"both_types",
                  probe(types(" n:NetworkVideoTransmitter\n v:Device ", NETWORK + " " + DEVICE)),
                  DatagramKind::probe, true},
        ProbeCase{"prefix_declared_on_envelope",
                  probe(types("n:NetworkVideoTransmitter", ""), "uuid:2", " " + NETWORK),
                  DatagramKind::probe, true},
        ProbeCase{"default_namespace_type",
                  probe(types("NetworkVideoTransmitter",
                              R"(xmlns="http://www.onvif.org/ver10/network/wsdl")")),
                  DatagramKind::probe, true},
        ProbeCase{"one_type_not_offered",
                  probe(types("n:NetworkVideoTransmitter n:NetworkVideoDisplay", NETWORK)),
                  DatagramKind::probe, false},
        ProbeCase{
            "right_name_wrong_namespace",
            probe(types("n:NetworkVideoTransmitter", R"(xmlns:n="http://example.com/other")")),
            DatagramKind::probe, false},
        ProbeCase{"undeclared_prefix", probe(types("zz:NetworkVideoTransmitter", "")),
                  DatagramKind::malformed, false},
        // Scopes, by rfc3986 (the default) and strcmp0.
        ProbeCase{"empty_scopes", probe(scopes("")), DatagramKind::probe, true},
        ProbeCase{"scope_offered", probe(scopes("onvif://www.onvif.org/type/ptz")),
                  DatagramKind::probe, true},
        ProbeCase{"scope_segment_prefix", probe(scopes("onvif://www.onvif.org/type")),
                  DatagramKind::probe, true},
        ProbeCase{"scope_trailing_slash", probe(scopes("onvif://www.onvif.org/name/")),
                  DatagramKind::probe, true},
        ProbeCase{"scope_string_prefix_only", probe(scopes("onvif://www.onvif.org/typ")),
                  DatagramKind::probe, false},
        ProbeCase{"scope_scheme_and_authority_any_case",
                  probe(scopes("ONVIF://WWW.onvif.ORG/type/ptz", RFC3986)), DatagramKind::probe,
                  true},
        ProbeCase{"scope_path_case_counts", probe(scopes("onvif://www.onvif.org/Type/ptz")),
                  DatagramKind::probe, false},
        ProbeCase{"scope_dot_segment", probe(scopes("onvif://www.onvif.org/type/../type/ptz")),
                  DatagramKind::probe, false},
        ProbeCase{
            "scope_not_offered",
            probe(scopes("onvif://www.onvif.org/type/ptz onvif://www.onvif.org/location/moon")),
            DatagramKind::probe, false},
        ProbeCase{"strcmp0_whole", probe(scopes("onvif://www.onvif.org/type/ptz", STRCMP0)),
                  DatagramKind::probe, true},
        ProbeCase{"strcmp0_prefix", probe(scopes("onvif://www.onvif.org/type", STRCMP0)),
                  DatagramKind::probe, false},
        ProbeCase{"unknown_rule", probe(scopes("onvif://www.onvif.org/type/ptz", "urn:some:rule")),
                  DatagramKind::probe, false},
        ProbeCase{"types_and_scopes",
                  probe(types("n:NetworkVideoTransmitter", NETWORK) +
                        scopes("onvif://www.onvif.org/Profile/Streaming")),
                  DatagramKind::probe, true},
        ProbeCase{
            "soap11_envelope",
            R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing">)"
            R"(<s:Header><a:MessageID>urn:uuid:11</a:MessageID></s:Header><s:Body>)"
            R"(<Probe xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"/></s:Body></s:Envelope>)",
            DatagramKind::probe, true},
        // Other discovery traffic on the group.
        ProbeCase{"hello_from_a_device",
                  vzcamd::onvif::helloMessage(ANOTHER_DEVICE, "urn:uuid:m", {1, 1}),
                  DatagramKind::other, false},
        ProbeCase{
            "probe_in_another_namespace",
            R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body><Probe xmlns="urn:x"/></e:Body></e:Envelope>)",
            DatagramKind::other, false},
        // Broken, hostile or oversized: dropped.
        ProbeCase{"not_xml", "\x01\x02 probe please", DatagramKind::malformed, false},
        ProbeCase{"empty", "", DatagramKind::malformed, false},
        ProbeCase{"truncated", probe("").substr(0, 200), DatagramKind::malformed, false},
        ProbeCase{"not_an_envelope",
                  R"(<Probe xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"/>)",
                  DatagramKind::malformed, false},
        ProbeCase{"envelope_by_prefix_only",
                  R"(<s:Envelope xmlns:s="urn:not-soap"><s:Body/></s:Envelope>)",
                  DatagramKind::malformed, false},
        ProbeCase{"no_body", R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"/>)",
                  DatagramKind::malformed, false},
        ProbeCase{"no_message_id", probe("", ""), DatagramKind::malformed, false},
        ProbeCase{"message_id_too_long", probe("", std::string(300, 'u')), DatagramKind::malformed,
                  false},
        ProbeCase{"doctype_with_entities", LAUGHS, DatagramKind::malformed, false},
        ProbeCase{
            "external_entity",
            R"(<!DOCTYPE e [<!ENTITY x SYSTEM "file:///etc/passwd">]>)" + probe("&x;").substr(21),
            DatagramKind::malformed, false},
        ProbeCase{"deep_but_allowed", probe(nested(10)), DatagramKind::probe, true},
        ProbeCase{"too_deep", probe(nested(40)), DatagramKind::malformed, false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// The id must come back exactly as sent, with its urn:uuid: prefix, because a client pairs an
// answer with its Probe by comparing this text.
TEST(ProbeReading, KeepsTheClientsMessageId) {
    const auto reading = readProbe(fixture("onvif-util.xml"));
    ASSERT_EQ(reading.kind, DatagramKind::probe);
    EXPECT_EQ(reading.probe.messageId, "urn:uuid:8392d30a-ef32-ebe6-3e79-6fc5dd6f6fcb");
}

}  // namespace
