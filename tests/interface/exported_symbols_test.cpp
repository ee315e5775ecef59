// The shared library exports exactly the interface: the VZ calls, WEP,
// TIMERPROC, the drawing-target functions, the handle state and the result
// code texts; everything else is hidden.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"

namespace {

// Runs nm on the built library, reduces its listing to a set of names and compares that set with a
// fixed list. The comparison is for equality, so a missing export fails the test just as an extra
// one does. A listing that yields no names stops the test before the comparison, with a message
// naming the library.
std::set<std::string> definedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    const vz::test_support::RunResult listing =
        vz::test_support::runToCompletion({"nm", "-D", "--defined-only", "--format=posix", library},
                                          {}, "", std::chrono::seconds(60));
    std::istringstream lines(listing.out);
    std::string text;
    while (std::getline(lines, text)) {
        // In the posix format the name comes first and the type letter follows one space: "VZOPEN
        // T 1a40 5c" gives the name "VZOPEN" and the letter at index 7. A line with nothing after
        // the name gets '?', which the filter below drops.
        std::string name = text.substr(0, text.find(' '));
        char type = text.size() > name.size() + 1 ? text[name.size() + 1] : '?';
        if (type == 'T' || type == 'D' || type == 'B' || type == 'R' || type == 'W' || type == 'V')
            names.insert(name);
    }
    return names;
}

TEST(ExportedSymbols, OnlyTheInterfaceIsExported) {
    const std::set<std::string> expected = {
        "VZOPEN",
        "VZCLOSE",
        "VZCONTROL",
        "VZGETCAMERAOPT",
        "VZSETCAMERAOPT",
        "VZGETPRESET",
        "VZSETPRESET",
        "VZMOVEPRESET",
        "VZGETCAMERAPOS",
        "VZSETCAMERAPOS",
        "VZLOCK",
        "VZCAPTUREVIDEO",
        "VZDRAW",
        "WEP",
        "TIMERPROC",
        "VzCreateMemoryDC",
        "VzDeleteDC",
        "VzDCGetPixel",
        "VzDCSavePNG",
        "VzHandleState",
        "VzErrorName",
        "VzErrorText",
        "VzLastSettingsSave",
        "VzLastCameraAnswer",
        "VzLastErrorDetail",
        "VzLastOptionsRefused",
        "VzSetLogHandler",
    };
    std::set<std::string> actual = definedDynamicSymbols(VZCAM_SHARED_LIBRARY);
    ASSERT_FALSE(actual.empty()) << "could not read the symbols of " << VZCAM_SHARED_LIBRARY;
    // Sanitizer builds add their own interceptors; only our names count.
    std::set<std::string> ours;
    for (const auto& name : actual) {
        // rfind with position 0 matches only at the start, so "__x" is skipped but "VZ__x" would
        // still count. The names compared whole come from the toolchain's startup code and linker.
        if (name.rfind("__", 0) == 0 || name.rfind("_init", 0) == 0 || name == "_fini" ||
            name == "_edata" || name == "_end")
            continue;
        ours.insert(name);
    }
    EXPECT_EQ(ours, expected);
}

}  // namespace
