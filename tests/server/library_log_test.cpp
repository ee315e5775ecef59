// The library's own lines (a refused port setting, a ports file or settings
// profile passed over) land in vzcamd's log, in its format, so that
// --log-file holds them rather than a standard error nobody reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_process.h"

namespace {

using namespace vzcamd_test;

struct LibraryLineCase {
    const char* name;
    const char* camera;     // --camera
    const char* com1;       // VZCAM_COM1 ("" counts as unset)
    const char* directory;  // made a directory in the profile directory, or null
    const char* expected;   // the start of the line in the log file
};

const LibraryLineCase libraryLineCases[] = {
    {"malformed port setting", "COM1", "visca:/dev/ttyUSB0,baud=1234", nullptr,
     "vzcamd: error: camera port COM1 setting \"visca:/dev/ttyUSB0,baud=1234\": baud \"1234\""},
    {"ports file not a file", "COM1", "", "PORTS.INI", "vzcamd: warn: ports file "},
    {"settings profile not a file", "sim", "sim", "LUMAVEX.INI", "vzcamd: warn: settings profile "},
};

TEST(LibraryLog, TheLibrarysLinesLandInTheLogFile) {
    for (const LibraryLineCase& c : libraryLineCases) {
        SCOPED_TRACE(c.name);
        TempDir logs;
        TempDir profile;
        if (c.directory != nullptr) std::filesystem::create_directory(profile.path() / c.directory);
        const auto logFile = logs.path() / "vzcamd.log";
        ServerProcess server{
            {"--log-file", logFile.string(), "--camera", c.camera},
            {{"VZCAM_COM1", c.com1}, {"VZCAM_PROFILE_DIR", profile.path().string()}}};
        ASSERT_TRUE(server.started()) << server.log();
        EXPECT_TRUE(waitForText(logFile, c.expected)) << fileText(logFile);
        EXPECT_EQ(server.log().find("vzcam: "), std::string::npos)
            << "nothing of the library's on standard error:\n"
            << server.log();
    }
}

}  // namespace
