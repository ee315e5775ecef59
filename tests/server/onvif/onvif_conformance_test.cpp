// Points where a strict client reads the services differently from a
// lenient one: SOAP's own faults, the capabilities by category, the stream
// setups served, positions as text, durations, and errors that belong to
// their own request. Every answer that is not a fault is validated against
// ONVIF's schemas.
#include <gtest/gtest.h>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/eventually.h"

namespace {

using namespace onvif_test;

// Posts SOAP requests to a service run by the harness and compares the answer's reduced name, its
// status and pieces of its text with what the request should get. The envelope builders write a
// body as a viewer, as nobody, or with a header block of the caller's own; the table feeds such
// bodies to one parameterized test. What a single request can't show has a test of its own: parser
// messages across requests on one harness, and a move that must have ended before its position is
// read back.
constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* MEDIA = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

struct ConformanceCase {
    const char* name;
    std::string request;   // the whole body
    // Borrowed, not owned: a row may pass a literal or the c_str() of a string that lives as long
    // as the program, while one of a temporary would dangle by the time the test runs.
    const char* expected;  // answerName of the answer
    unsigned status;
    const char* contains;  // text the answer holds, or ""
    const char* lacks;     // text it must not hold, or ""
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then name the row instead of dumping the struct.
void PrintTo(const ConformanceCase& c, std::ostream* os) {
    *os << c.name;
}

std::string asViewer(const char* ns, const char* operation, const std::string& content) {
    return OnvifHarness::envelope(ns, operation, content, "viewer", VIEWER_PASSWORD);
}

// The capabilities rows are sent this way and expect 200 or a fault about the category, so
// GetCapabilities has to be answered without credentials.
std::string anonymous(const char* ns, const char* operation, const std::string& content) {
    return OnvifHarness::envelope(ns, operation, content);
}

// The header text is pasted in as it stands and may use the prefix s, which is bound on the
// Envelope; s:mustUnderstand in the rows depends on that. The operation is written as an empty
// element, so only operations without parameters fit.
std::string withHeader(const std::string& header, const char* ns, const char* operation) {
    return std::string(
               "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
               "<s:Header>") +
           header + "</s:Header><s:Body><" + operation + " xmlns=\"" + ns + "\"/></s:Body>" +
           "</s:Envelope>";
}

// Stream and Transport each declare the schema namespace themselves, and Protocol inherits it from
// Transport. StreamSetup and ProfileToken declare none and take the default namespace of the
// element they are put into.
std::string streamSetup(const char* stream, const char* protocol) {
    return std::string("<StreamSetup><Stream xmlns=\"http://www.onvif.org/ver10/schema\">") +
           stream + "</Stream><Transport xmlns=\"http://www.onvif.org/ver10/schema\"><Protocol>" +
           protocol + "</Protocol></Transport></StreamSetup><ProfileToken>prof0</ProfileToken>";
}

// Static storage keeps the c_str() pointers held by the table's rows valid for the whole run.
const std::string CAPABILITIES = std::string("{") + DEVICE + "}GetCapabilitiesResponse";
const std::string STREAM_URI = std::string("{") + MEDIA + "}GetStreamUriResponse";

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, AnsweredAsTheStandardSays) {
    const ConformanceCase& c = GetParam();
    // Made anew for the row, so nothing one request leaves behind reaches another.
    OnvifHarness harness;
    const auto answer = harness.post(c.request);
    EXPECT_EQ(answerName(answer.body), c.expected) << answer.body;
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (*c.contains) {
        EXPECT_NE(answer.body.find(c.contains), std::string::npos) << answer.body;
    }
    // This guard is needed: find("") returns 0, not npos, so a row with an empty text would fail
    // the check below.
    if (*c.lacks) {
        EXPECT_EQ(answer.body.find(c.lacks), std::string::npos) << answer.body;
    }
    // Faults are held to the schemas here too, the answer to the SOAP 1.1 envelope included.
    EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
}

// Four rows differ only in the header: the Billing block is refused when it must be understood,
// and passes when it is meant for another role or lacks the attribute, while the addressing block
// passes although marked with "1". The soap11 row expects an empty answerName, so its status and
// the text VersionMismatch carry the check. A row's name becomes the test's suffix and so must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Conformance,
    ::testing::Values(
        ConformanceCase{"capabilitiesAll",
                        anonymous(DEVICE, "GetCapabilities", "<Category>All</Category>"),
                        CAPABILITIES.c_str(), 200, "<tt:PTZ>", ""},
        ConformanceCase{"capabilitiesOfPtzAlone",
                        anonymous(DEVICE, "GetCapabilities", "<Category>PTZ</Category>"),
                        CAPABILITIES.c_str(), 200, "<tt:PTZ>", "<tt:Media>"},
        ConformanceCase{"capabilitiesOfAnalytics",
                        anonymous(DEVICE, "GetCapabilities", "<Category>Analytics</Category>"),
                        "Fault ter:ActionNotSupported ter:NoSuchService", 500, "", ""},
        ConformanceCase{"multicastStream",
                        asViewer(MEDIA, "GetStreamUri", streamSetup("RTP-Multicast", "UDP")),
                        "Fault ter:InvalidArgVal ter:InvalidStreamSetup", 400, "", ""},
        ConformanceCase{"unknownTransport",
                        asViewer(MEDIA, "GetStreamUri", streamSetup("RTP-Unicast", "SCTP")),
                        "Fault ter:InvalidArgVal ter:InvalidStreamSetup", 400, "", ""},
        ConformanceCase{"unicastOverUdp",
                        asViewer(MEDIA, "GetStreamUri", streamSetup("RTP-Unicast", "UDP")),
                        STREAM_URI.c_str(), 200, "rtsp://127.0.0.1:8554/live", ""},
        ConformanceCase{"unicastOverRtsp",
                        asViewer(MEDIA, "GetStreamUri", streamSetup("RTP-Unicast", "RTSP")),
                        STREAM_URI.c_str(), 200, "rtsp://127.0.0.1:8554/live", ""},
        ConformanceCase{"soap11",
                        std::string("<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
                                    "envelope/\"><e:Body><GetSystemDateAndTime xmlns=\"") +
                            DEVICE + "\"/></e:Body></e:Envelope>",
                        "", 500, "VersionMismatch", ""},
        ConformanceCase{"unknownEnvelope",
                        std::string("<e:Envelope xmlns:e=\"urn:example:soap\"><e:Body/>"
                                    "</e:Envelope>"),
                        "Fault", 500, "<env:Value>env:VersionMismatch</env:Value>", ""},
        ConformanceCase{"mustUnderstandUnknown",
                        withHeader("<x:Billing xmlns:x=\"urn:example:billing\" "
                                   "s:mustUnderstand=\"true\">1</x:Billing>",
                                   DEVICE, "GetSystemDateAndTime"),
                        "Fault", 500, "<env:Value>env:MustUnderstand</env:Value>",
                        "GetSystemDateAndTimeResponse"},
        ConformanceCase{"mustUnderstandForAnotherRole",
                        withHeader("<x:Billing xmlns:x=\"urn:example:billing\" "
                                   "s:mustUnderstand=\"true\" s:role=\"urn:example:other\">1"
                                   "</x:Billing>",
                                   DEVICE, "GetSystemDateAndTime"),
                        "{http://www.onvif.org/ver10/device/wsdl}GetSystemDateAndTimeResponse", 200,
                        "", ""},
        ConformanceCase{"mustUnderstandAddressing",
                        withHeader("<a:Action xmlns:a=\"http://www.w3.org/2005/08/addressing\" "
                                   "s:mustUnderstand=\"1\">http://www.onvif.org/ver10/device/wsdl/"
                                   "GetSystemDateAndTime</a:Action>",
                                   DEVICE, "GetSystemDateAndTime"),
                        "{http://www.onvif.org/ver10/device/wsdl}GetSystemDateAndTimeResponse", 200,
                        "", ""},
        ConformanceCase{"optionalUnknownHeader",
                        withHeader("<x:Billing xmlns:x=\"urn:example:billing\">1</x:Billing>",
                                   DEVICE, "GetSystemDateAndTime"),
                        "{http://www.onvif.org/ver10/device/wsdl}GetSystemDateAndTimeResponse", 200,
                        "", ""},
        ConformanceCase{"emptyPost", "", "Fault ter:WellFormed", 401, "empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives a missing schema set a failure of its own, with the reason.
TEST(OnvifConformance, SchemasAreAtHand) {
    std::string why;
    EXPECT_TRUE(schemasAvailable(why)) << why;
}

// The parser's messages are kept per request: an empty POST after another
// client's broken document is told of its own fault.
TEST(OnvifConformance, AParserErrorBelongsToItsOwnRequest) {
    // One harness serves all the requests below; with a new one for each, a message left over from
    // the broken document could not show.
    OnvifHarness harness;
    const auto broken = harness.post("<Giraffe>");
    // Shows that the first fault does quote the element's name; without this the checks for its
    // absence below could pass for nothing.
    EXPECT_NE(broken.body.find("Giraffe"), std::string::npos) << broken.body;
    for (const std::string& next : {std::string(), std::string("   "), std::string("\n")}) {
        const auto answer = harness.post(next);
        // Without a body and credentials it is a Digest client's first try
        // as well, and challenged.
        EXPECT_EQ(answer.status, next.empty() ? 401u : 400u);
        // The fault is the same for no body, spaces and a newline; only the status tells the first
        // from the others.
        EXPECT_EQ(answerName(answer.body), "Fault ter:WellFormed") << answer.body;
        EXPECT_EQ(answer.body.find("Giraffe"), std::string::npos) << answer.body;
    }
}

// The profile token goes in front, so content holds only the elements that follow it in the
// operation.
std::string asOperator(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  "op", OPERATOR_PASSWORD);
}

// True once the camera stands still exactly at the position, in its own integer units, and false
// when 20 s pass first. Standing still is part of the condition because a moving camera may pass
// through the target.
bool reaches(OnvifHarness& harness, int pan, int tilt, int zoom) {
    return vz::test_support::eventually(
        [&] {
            // One copy serves the whole condition, so position and movement belong to the same
            // reading.
            const vzcamd::CameraStatus s = harness.status();
            return s.position.pan == pan && s.position.tilt == tilt && s.position.zoom == zoom &&
                   !s.panTiltMoving && !s.zoomMoving;
        },
        20s, 20ms);
}

// Positions read back as the short decimals they were sent as, the zoom's
// far end as 1; and a timeout written with days and hours is a duration.
TEST(OnvifConformance, PositionsReadBackAsTheirShortestText) {
    OnvifHarness harness;
    const auto moved = harness.post(
        asOperator("AbsoluteMove",
                   "<Position><tt:PanTilt x=\"0.3\" y=\"-0.3\"/><tt:Zoom x=\"1\"/></Position>"
                   "<Speed><tt:PanTilt x=\"1\" y=\"1\"/></Speed>"));
    ASSERT_EQ(moved.status, 200u) << moved.body;
    // The move to 0.3, -0.3 and zoom 1 ends at pan 845, tilt 202 and zoom 128. Stopping the test
    // here if it doesn't arrive keeps the text checks from judging a position on the way.
    ASSERT_TRUE(reaches(harness, 845, 202, 128));
    const auto status = harness.post(asOperator("GetStatus", ""));
    // The closing quotes are part of the text sought, so a longer decimal such as 0.3004 does not
    // match.
    EXPECT_NE(status.body.find("<tt:PanTilt x=\"0.3\" y=\"-0.3\""), std::string::npos)
        << status.body;
    EXPECT_NE(status.body.find("<tt:Zoom x=\"1\""), std::string::npos) << status.body;
    EXPECT_EQ(schemaErrors(status.body), "") << status.body;

    // The timeout comes to 0.2 s, with its days, hours and minutes written out as zeros. Only the
    // acceptance and the form of the answer are checked, not the stop that follows.
    const auto timed = harness.post(asOperator(
        "ContinuousMove",
        "<Velocity><tt:PanTilt x=\"0.5\" y=\"0\"/></Velocity><Timeout>P0DT0H0M0.2S</Timeout>"));
    EXPECT_EQ(timed.status, 200u) << timed.body;
    EXPECT_EQ(schemaErrors(timed.body), "") << timed.body;
}

}  // namespace
