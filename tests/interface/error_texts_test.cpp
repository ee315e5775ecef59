// Every result code in the public header reads back as its own macro name and
// a meaning of its own; any other number reads as the fixed unknown text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "include/vzcam.h"

namespace {

struct NamedCode {
    int16_t code;
    const char* macro;
};

#define VZ_NAMED(macro) \
    { macro, #macro }
constexpr NamedCode kHeaderCodes[] = {
    VZ_NAMED(VZERR_OK),          VZ_NAMED(VZERR_NOSLOT),       VZ_NAMED(VZERR_VIDEOOPEN),
    VZ_NAMED(VZERR_CAMERAOPEN),  VZ_NAMED(VZERR_CAMERASTATE),  VZ_NAMED(VZERR_BADHANDLE),
    VZ_NAMED(VZERR_BADCOMMAND),  VZ_NAMED(VZERR_BADPRESET),    VZ_NAMED(VZERR_VIDEOFORMAT),
    VZ_NAMED(VZERR_VIDEOFRAME),  VZ_NAMED(VZERR_BADFORMAT),    VZ_NAMED(VZERR_NOCAMERA),
    VZ_NAMED(VZERR_NOSOCKETLIB), VZ_NAMED(VZERR_HOSTNOTFOUND), VZ_NAMED(VZERR_SOCKET),
    VZ_NAMED(VZERR_CONNECT),     VZ_NAMED(VZERR_SEND),         VZ_NAMED(VZERR_RECEIVE),
    VZ_NAMED(VZERR_REMOTEFLAG1), VZ_NAMED(VZERR_REMOTEFLAG4),  VZ_NAMED(VZERR_LOCKED),
};
#undef VZ_NAMED

// Every "#define VZERR_NAME number" in the header as it is on disk, so that a
// code added there without a line in the table above is caught.
std::map<std::string, int> codesDefinedInHeader() {
    std::ifstream header(VZCAM_PUBLIC_HEADER);
    std::map<std::string, int> codes;
    std::string line;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string directive, name;
        int value = 0;
        if (words >> directive >> name >> value && directive == "#define" &&
            name.rfind("VZERR_", 0) == 0) {
            codes[name] = value;
        }
    }
    return codes;
}

TEST(ErrorTexts, TheTableCoversEveryCodeInTheHeader) {
    const std::map<std::string, int> inHeader = codesDefinedInHeader();
    ASSERT_FALSE(inHeader.empty()) << "no VZERR_ definitions read from " << VZCAM_PUBLIC_HEADER;
    std::map<std::string, int> inTable;
    for (const NamedCode& entry : kHeaderCodes) inTable[entry.macro] = entry.code;
    EXPECT_EQ(inTable, inHeader);
}

TEST(ErrorTexts, EachCodeIsNamedAfterItsMacroWithAMeaningOfItsOwn) {
    std::set<std::string> names;
    std::set<std::string> meanings;
    for (const NamedCode& entry : kHeaderCodes) {
        SCOPED_TRACE(entry.macro);
        const char* name = VzErrorName(entry.code);
        const char* meaning = VzErrorText(entry.code);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(meaning, nullptr);
        EXPECT_STREQ(name, entry.macro);
        const std::string text = meaning;
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_TRUE(meanings.insert(text).second) << "shared meaning: " << text;
        EXPECT_NE(text, VzErrorText(-1)) << "reads as unknown";
    }
}

TEST(ErrorTexts, ZeroReadsAsSuccess) {
    EXPECT_STREQ(VzErrorName(0), "VZERR_OK");
    EXPECT_STREQ(VzErrorText(0), "success");
}

TEST(ErrorTexts, UnknownCodesGiveTheFixedText) {
    // The gap 1017..1018, numbers either side of the range, and the extremes.
    for (int16_t code : {-1, 1, 999, 1017, 1018, 1022, 2000, -32768, 32767}) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(VzErrorName(code), "VZERR_UNKNOWN");
        EXPECT_STREQ(VzErrorText(code), "unknown result code");
    }
}

TEST(ErrorTexts, TheStringsAreStatic) {
    // The same storage every time: nothing is built per call to be freed.
    EXPECT_EQ(VzErrorName(VZERR_LOCKED), VzErrorName(VZERR_LOCKED));
    EXPECT_EQ(VzErrorText(VZERR_LOCKED), VzErrorText(VZERR_LOCKED));
    EXPECT_EQ(VzErrorText(-1), VzErrorText(1017));
}

}  // namespace
