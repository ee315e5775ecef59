// The safe XML reader: namespaces matched by URI whatever the prefix, and
// every unsafe or oversized document refused.
#include "vzcamd/onvif/xml_document.h"

#include <gtest/gtest.h>

namespace {

using vzcamd::onvif::XmlDocument;
using vzcamd::onvif::XmlLimits;

// Each style binds these same two URIs in its own way, by prefix or as the default namespace, so a
// lookup that compared prefixes would fail in at least one of them.
constexpr const char* SOAP = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

struct StyleCase {
    const char* name;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StyleCase; a failure then shows the case's name instead of the struct's raw bytes.
void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << c.name;
}

class PrefixStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(PrefixStyles, SameElementsByNamespace) {
    std::string error;
    auto document = XmlDocument::parse(GetParam().text, error);
    // ASSERT rather than EXPECT, because the next line dereferences the document and must not run
    // when parsing failed.
    ASSERT_TRUE(document) << error;
    auto body = document->root().child(SOAP, "Body");
    ASSERT_TRUE(body);
    auto request = body.firstChild();
    EXPECT_TRUE(request.is(PTZ, "GetStatus"));
    // The three styles meet here: the first has spaces around the token, which text() must trim,
    // and the third has a comment before the element, which child() must pass over, and the token
    // in CDATA.
    EXPECT_EQ(request.child(PTZ, "ProfileToken").text(), "profile_1");
    // The local name is right but the namespace is wrong, so a reader matching on names alone
    // fails here.
    EXPECT_FALSE(request.child(SOAP, "ProfileToken"));
}

INSTANTIATE_TEST_SUITE_P(
    Styles, PrefixStyles,
    ::testing::Values(
        StyleCase{
            "defaultNamespace",
            R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>)"
            R"(<GetStatus xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken> profile_1 )"
            R"(</ProfileToken></GetStatus></s:Body></s:Envelope>)"},
        StyleCase{"prefixed",
                  R"(<?xml version="1.0" encoding="UTF-8"?><env:Envelope )"
                  R"(xmlns:env="http://www.w3.org/2003/05/soap-envelope" )"
                  R"(xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl"><env:Body><tptz:GetStatus>)"
                  R"(<tptz:ProfileToken>profile_1</tptz:ProfileToken></tptz:GetStatus></env:Body>)"
                  R"(</env:Envelope>)"},
        StyleCase{"commentAndCdata",
                  R"(<Envelope xmlns="http://www.w3.org/2003/05/soap-envelope"><Body>)"
                  R"(<x:GetStatus xmlns:x="http://www.onvif.org/ver20/ptz/wsdl"><!-- c -->)"
                  R"(<x:ProfileToken><![CDATA[profile_1]]></x:ProfileToken></x:GetStatus></Body>)"
                  R"(</Envelope>)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is a std::string, unlike StyleCase's, because some cases build theirs at run time.
struct RefusedCase {
    const char* name;
    std::string text;
    const char* errorHas;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithAReason) {
    std::string error;
    // The table's sizes are chosen against these two limits: nested(9) is one level past 8, and
    // the large text is 3 + 5000 + 4 = 5007 bytes against 4096. Change them together.
    XmlLimits limits;
    limits.maxBytes = 4096;
    limits.maxDepth = 8;
    EXPECT_FALSE(XmlDocument::parse(GetParam().text, error, limits));
    // A refusal for another reason also fails the case, so a depth error can't pass for a size
    // error.
    EXPECT_NE(error.find(GetParam().errorHas), std::string::npos) << error;
}

// The outermost element counts as a level: nested(2) gives "<a><a></a></a>", and zero gives an
// empty string.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        RefusedCase{"entities",
                    R"(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;">]>)"
                    "<l>&b;</l>",
                    "document type"},
        RefusedCase{"externalEntity", R"(<!DOCTYPE x SYSTEM "http://example.com/x.dtd"><x/>)",
                    "document type"},
        RefusedCase{"undeclaredEntity", "<x>&secret;</x>", "not well-formed"},
        RefusedCase{"unclosed", "<x><y></x>", "not well-formed"},
        RefusedCase{"empty", "", "not well-formed"},
        RefusedCase{"tooDeep", nested(9), "deeper than 8"},
        RefusedCase{"tooLarge", "<x>" + std::string(5000, 'a') + "</x>", "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side of the "tooDeep" case: 8 levels pass and 9 are refused, which pins the limit as
// inclusive.
TEST(XmlDocument, DepthAtTheLimitIsRead) {
    std::string error;
    XmlLimits limits;
    limits.maxDepth = 8;
    EXPECT_TRUE(XmlDocument::parse(nested(8), error, limits)) << error;
}

TEST(XmlDocument, AttributesAndEscapes) {
    std::string error;
    auto document = XmlDocument::parse(R"(<x a="1 &amp; 2" xmlns:p="urn:p" p:b="3"/>)", error);
    ASSERT_TRUE(document) << error;
    EXPECT_EQ(document->root().attribute("a").value_or(""), "1 & 2");
    EXPECT_FALSE(document->root().attribute("c"));
    // The control character 0x01 comes out as a question mark, since XML 1.0 has no way to write
    // it, even as a reference.
    EXPECT_EQ(vzcamd::onvif::xmlEscape("<a href=\"x\">&'\x01"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&apos;?");
}

}  // namespace
