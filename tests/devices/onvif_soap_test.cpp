// The SOAP side of the onvif dialect on its own: the token's digest against
// one worked out elsewhere, the envelope's token, and the reading of
// answers: numbers as devices write them, faults with their subcodes, and
// what is refused unread.
#include "devices/onvif_soap.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vz::devices::onvif {
namespace {

// Only env and tt are bound here, so a body whose elements use another prefix has to declare it
// itself, as the tptz one further down does.
constexpr const char* HEAD =
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><env:Body>";
constexpr const char* TAIL = "</env:Body></env:Envelope>";

// Wraps the body in the envelope and parses it. A null result means the parse refused it, so check
// before dereferencing.
std::unique_ptr<Answer> read(const std::string& body, std::string* why = nullptr) {
    std::string error;
    std::unique_ptr<Answer> answer = Answer::parse(HEAD + body + TAIL, error);
    if (why != nullptr) *why = error;
    return answer;
}

TEST(OnvifSoap, TheTokenCarriesTheDigestOfNonceCreatedAndPassword) {
    // Python's hashlib and base64 over the same bytes.
    const std::string nonce = "\x01\x02\x03nonce";
    // The nonce is eight raw bytes: the \x03 escape ends at the n, which is no hex digit.
    EXPECT_EQ(passwordDigest(nonce, "2027-01-04T12:00:00Z", "pass word"),
              "fCDNGC/XrvnMeIikLF6znOrykk8=");
    // Seconds since 1970 in UTC: 20822 whole days plus 43200 s, which is noon.
    EXPECT_EQ(utcText(1799064000), "2027-01-04T12:00:00Z");
    // Same nonce, time and password as above, so the envelope must carry the same digest. The < in
    // the name forces escaping.
    const UsernameToken token{"a<b", "pass word", 1799064000, nonce};
    const std::string text = envelope("<tds:GetNodes/>", &token);
    EXPECT_NE(text.find("<wsse:Username>a&lt;b</wsse:Username>"), std::string::npos) << text;
    EXPECT_NE(text.find(">fCDNGC/XrvnMeIikLF6znOrykk8=</wsse:Password>"), std::string::npos);
    // Base64 of the raw nonce: AQID is 01 02 03, and bm9uY2U= is "nonce".
    EXPECT_NE(text.find(">AQIDbm9uY2U=</wsse:Nonce>"), std::string::npos);
    EXPECT_NE(text.find("<wsu:Created>2027-01-04T12:00:00Z</wsu:Created>"), std::string::npos);
    // The password may leave only as its digest, never in clear.
    EXPECT_EQ(text.find("pass word"), std::string::npos);
    EXPECT_EQ(envelope("<tds:GetNodes/>", nullptr).find("Security"), std::string::npos);
}

TEST(OnvifSoap, NumbersAsDevicesWriteThem) {
    struct Case {
        const char* written;
        std::optional<double> read;
    };
    // Signs, exponents and surrounding blanks are accepted. Empty text, a decimal comma, NaN and
    // anything left over after the number read as nullopt, not as 0 or a leading part.
    const Case cases[] = {
        {"0.5", 0.5},        {"-1", -1.0},          {"+0.25", 0.25},       {" 1E-3 ", 0.001},
        {"170", 170},        {"", std::nullopt},    {"1,5", std::nullopt}, {"NaN", std::nullopt},
        {"x", std::nullopt}, {"1 2", std::nullopt},
    };
    for (const Case& c : cases) {
        // The same text serves as attribute and as content, so both ways of reading must agree.
        const auto answer =
            read(std::string("<tt:PanTilt x=\"") + c.written + "\">" + c.written + "</tt:PanTilt>");
        ASSERT_TRUE(answer);
        const Element e = answer->body().find("PanTilt");
        EXPECT_EQ(e.numberAttribute("x"), c.read) << c.written;
        EXPECT_EQ(e.number(), c.read) << c.written;
    }
}

TEST(OnvifSoap, FaultsAndWhatIsRefusedUnread) {
    const auto fault = read(
        "<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
        "ter:InvalidArgVal</env:Value><env:Subcode><env:Value>ter:NoProfile</env:Value>"
        "</env:Subcode></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">no such "
        "profile</env:Text></env:Reason></env:Fault>");
    ASSERT_TRUE(fault);
    // The reason comes first, then the innermost subcode: NoProfile, not the InvalidArgVal around
    // it.
    EXPECT_EQ(fault->fault(), "no such profile (ter:NoProfile)");
    EXPECT_EQ(read("<tptz:StopResponse xmlns:tptz=\"urn:x\"/>")->fault(), std::nullopt);

    std::string error;
    // Parsed directly, since read() would add an envelope. The entity is properly declared, so the
    // document type alone is the ground for refusal.
    EXPECT_FALSE(Answer::parse("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>", error));
    EXPECT_NE(error.find("document type"), std::string::npos) << error;
    EXPECT_FALSE(Answer::parse("<html><body>busy", error));
    EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;
    // Well-formed, so only the root element's name is left to refuse.
    EXPECT_FALSE(Answer::parse("<x/>", error));
    EXPECT_NE(error.find("not a SOAP envelope"), std::string::npos) << error;
}

}  // namespace
}  // namespace vz::devices::onvif
