// vzcamd --config FILE: every option may come from the file, and the command
// line wins over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "protocol/wire_format.h"
#include "tests/server/server_process.h"

namespace {

using namespace vzcamd_test;
using namespace vz::wire;

// Each test writes a small option file or builds an argument list, starts vzcamd with it, and
// judges the result from outside. Accepted input is checked on a running ServerProcess through its
// port, the status flags a RawClient reads, and its log. Refused input goes through
// runServerToEnd, which gives the exit status and standard error to compare. Most refusals are
// rows of RefusalCase handed to expectRefused, which writes the file, fills in its path and adds
// base arguments through withBase. Temporary files live in a TempDir that must outlast the server
// run reading them.
constexpr uint16_t DEFAULT_PORT = 5100;

// The stream is a temporary, so it is flushed and closed at the end of its statement. The text is
// therefore on disk before the returned path can reach a server.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
    const auto path = dir.path() / name;
    std::ofstream(path) << text;
    return path.string();
}

// Says hello, asks for one status and returns its flags byte. A failed exchange gives 0xFF, which
// cannot be mistaken for the 0 that a client with no flags set gets.
uint8_t statusFlagsOf(RawClient& client) {
    std::vector<uint8_t> reply;
    if (!client.sendHello() || !client.queryStatus(reply)) return 0xFF;
    // The two offsets add up because the status block sits inside the reply: the first finds the
    // block, the second the flags within it.
    return reply[STATUS_REPLY_STATUS_OFFSET + STATUS_FLAGS_OFFSET];
}

const char* const SERVER_CONFIG =
    "# vzcamd for the tests\n"
    "listen = \"127.0.0.1:0\"\n"
    "camera = \"sim\"\n"
    "control-from = \"10.9.9.0/24\"\n"
    "log-level = \"warn\"\n";

TEST(ServerConfig, TheFileSetsListenAddressControlFromAndLogLevel) {
    TempDir dir;
    const std::string config = writeFile(dir, "vzcamd.conf", SERVER_CONFIG);
    // ServerDefaults::none keeps the test helper from adding its own --listen and --log-level.
    // Those would win over the file, and the test would no longer show that the file's values are
    // used.
    ServerProcess server{{"--config", config}, {}, 60s, {}, ServerDefaults::none};
    ASSERT_TRUE(server.started()) << server.log();
    // Port 0 from the file, not the default port.
    EXPECT_NE(server.port(), DEFAULT_PORT);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: the
    // name must start with the address, whatever port follows.
    EXPECT_EQ(server.cameraName().rfind("127.0.0.1:", 0), 0u) << server.cameraName();

    // Loopback is outside the file's control-from: this client only watches.
    RawClient client(server.port());
    // Equality, not a bit test: the watch-only flag must be set and no other flag with it.
    EXPECT_EQ(statusFlagsOf(client), FLAG_WATCH_ONLY);
    // The connection and the listening line are info: nothing below warn.
    const std::string log = server.log();
    EXPECT_EQ(log.find(": info: "), std::string::npos) << log;
    EXPECT_EQ(log.find(": debug: "), std::string::npos) << log;
}

// Each of the file's three values would show if it won: port 1, a watch-only client, and a log
// without debug lines. The checks below rule them out one by one.
TEST(ServerConfig, TheCommandLineWinsOverTheFile) {
    TempDir dir;
    const std::string config = writeFile(dir, "vzcamd.conf",
                                         "listen = \"127.0.0.1:1\"\n"
                                         "control-from = \"10.9.9.0/24\"\n"
                                         "log-level = \"error\"\n");
    // The defaults added here give --listen 127.0.0.1:0 and --log-level debug.
    ServerProcess server{{"--config", config, "--control-from", "127.0.0.0/8"}};
    ASSERT_TRUE(server.started()) << server.log();
    EXPECT_NE(server.port(), 1);
    RawClient client(server.port());
    EXPECT_EQ(statusFlagsOf(client), 0);
    EXPECT_TRUE(server.waitForLog(": debug: ")) << server.log();
}

// Three ways a file can fail, by not existing, by naming an unknown option and by holding a bad
// value, must all end the server with status 2 and a message that names the cause.
TEST(ServerConfig, AFileThatCannotBeUsedIsAUsageError) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    };
    // The files are written while this array is being initialised, so dir has to be declared
    // before it and stay alive until the loop is done.
    const Case cases[] = {
        {"missing file", (dir.path() / "absent.conf").string(), "absent.conf"},
        {"unknown option", writeFile(dir, "extra.conf", "no-such-option = 1\n"), "no-such-option"},
        {"bad value", writeFile(dir, "bad.conf", "control-from = \"10.0.0.0/33\"\n"),
         "bad prefix length"},
    };
    for (const Case& c : cases) {
        const FinishedServer finished = runServerToEnd({"--config", c.file});
        // An ASSERT, because the exit status and message of a server that had to be timed out say
        // nothing about how it judged the file.
        ASSERT_FALSE(finished.timedOut) << c.what;
        EXPECT_EQ(finished.exitStatus, 2) << c.what << "\n" << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << c.what << "\n"
                                                                   << finished.err;
    }
}

// Arguments that give every case a free port and the simulated camera, so
// that a server that wrongly accepts its input runs instead of failing for
// another reason.
std::vector<std::string> withBase(std::vector<std::string> arguments, bool withListen = true) {
    arguments.insert(arguments.begin(), {"--camera", "sim"});
    if (withListen) arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
    return arguments;
}

// A server that accepts what it should refuse keeps running; this bounds the
// wait for it (a refusal comes at once).
constexpr auto REFUSAL_LIMIT = 5s;

// One row of a refusal table. The expected messages may appear in any order, since expectRefused
// searches the whole of standard error for each.
struct RefusalCase {
    const char* what;
    std::vector<std::string> arguments;  // "FILE" is replaced by the config file's path
    const char* fileText;                // nullptr: no config file
    int exitStatus;
    std::vector<const char*> messages;  // each must be in standard error
};

// Runs one row to its end and checks three things: the server stopped by itself, with the expected
// status, and said every expected message. All are EXPECTs, so one failing row reports everything
// and the rows after it still run.
void expectRefused(const RefusalCase& c) {
    TempDir dir;
    // A copy, since the case is const and its "FILE" placeholder has to become a path that exists
    // only for this run.
    std::vector<std::string> arguments = c.arguments;
    if (c.fileText != nullptr) {
        const std::string file = writeFile(dir, "vzcamd.conf", c.fileText);
        for (std::string& argument : arguments) {
            if (argument == "FILE") argument = file;
        }
    }
    // The command line wins over the file, so a file's own listen must not
    // meet a --listen there.
    const bool fileListens =
        c.fileText != nullptr && std::string_view(c.fileText).rfind("listen =", 0) == 0;
    // A file starting with "listen =" is run without the base --listen, so its bad address is the
    // one in force. "visca-tcp-listen = ..." does not start that way and keeps the base --listen.
    const FinishedServer finished =
        runServerToEnd(withBase(arguments, !fileListens), {}, REFUSAL_LIMIT);
    EXPECT_FALSE(finished.timedOut) << c.what << ": served instead of refused\n" << finished.err;
    EXPECT_EQ(finished.exitStatus, c.exitStatus) << c.what << "\n" << finished.err;
    for (const char* message : c.messages) {
        EXPECT_NE(finished.err.find(message), std::string::npos)
            << c.what << ": no \"" << message << "\" in\n"
            << finished.err;
    }
}

// NaN compares false with every bound, so a check written as x < low || x > high would let it
// through; it needs a test of its own, with its own message. The remaining rows step outside a
// range, as 61 does for 1 to 60, or are not wholly a number, as "5x". A name from the file is
// reported in its command-line form, with dashes.
TEST(ServerConfig, NumbersMustBeFiniteAndInRangeFromTheCommandLineOrTheFile) {
    const RefusalCase cases[] = {
        {"poll-interval nan in the file",
         {"--config", "FILE"},
         "poll-interval = nan\n",
         2,
         {"--poll-interval", "nan is not a finite number"}},
        {"idle-timeout nan",
         {"--idle-timeout", "nan"},
         nullptr,
         2,
         {"--idle-timeout", "nan is not a finite number"}},
        {"reopen-interval nan",
         {"--reopen-interval", "nan"},
         nullptr,
         2,
         {"--reopen-interval", "nan is not a finite number"}},
        {"idle-timeout inf",
         {"--idle-timeout", "inf"},
         nullptr,
         2,
         {"--idle-timeout", "inf is not a finite number"}},
        {"idle-timeout -nan in the file",
         {"--config", "FILE"},
         "idle-timeout = -nan\n",
         2,
         {"--idle-timeout", "-nan is not a finite number"}},
        {"poll-interval too small",
         {"--poll-interval", "0.0001"},
         nullptr,
         2,
         {"--poll-interval", "0.0001 is outside 0.001 to 10"}},
        {"video-rate too large in the file",
         {"--config", "FILE"},
         "video-rate = 61\n",
         2,
         {"--video-rate", "61 is outside 1 to 60"}},
        {"negative count",
         {"--max-connections", "-1"},
         nullptr,
         2,
         {"--max-connections", "-1 is outside 1 to 1000000"}},
        {"not a number",
         {"--idle-timeout", "soon"},
         nullptr,
         2,
         {"--idle-timeout", "\"soon\" is not a number"}},
        {"number with a tail",
         {"--keepalive-count", "5x"},
         nullptr,
         2,
         {"--keepalive-count", "\"5x\" is not a number"}},
    };
    for (const RefusalCase& c : cases) expectRefused(c);
}

// A port has 16 bits, so 65536 is the first value that does not fit. Cut to 16 bits it would
// become 0, and 70000 would become 4464, both of which could be bound without complaint; the rows
// demand a refusal instead. The onvif-listen row expects the message to name --http-listen.
TEST(ServerConfig, APortOutOfRangeIsRefusedInEveryListenOption) {
    const RefusalCase cases[] = {
        {"listen in the file",
         {"--config", "FILE"},
         "listen = \"127.0.0.1:70000\"\n",
         2,
         {"--listen", "bad port in 127.0.0.1:70000"}},
        {"http-listen",
         {"--http-listen", "127.0.0.1:70000"},
         nullptr,
         2,
         {"--http-listen", "bad port"}},
        {"onvif-listen in the file",
         {"--config", "FILE"},
         "onvif-listen = \"[::1]:70000\"\n",
         2,
         {"--http-listen", "bad port"}},
        {"rtsp-listen",
         {"--rtsp-listen", "127.0.0.1:65536"},
         nullptr,
         2,
         {"--rtsp-listen", "bad port"}},
        {"visca-ip-listen",
         {"--visca-ip-listen", "127.0.0.1:65536"},
         nullptr,
         2,
         {"--visca-ip-listen", "bad port"}},
        {"visca-tcp-listen in the file",
         {"--config", "FILE"},
         "visca-tcp-listen = \"127.0.0.1:70000\"\n",
         2,
         {"--visca-tcp-listen", "bad port"}},
    };
    for (const RefusalCase& c : cases) expectRefused(c);
}

TEST(ServerConfig, WhatTheFileFormatDoesNotDefineIsRefusedByItsLine) {
    const RefusalCase cases[] = {
        {"inline table",
         {"--config", "FILE"},
         "log-level = \"warn\"\nlog-file = {}\n",
         2,
         {"line 2: log-file: a table is not a value"}},
        {"inline table with a key",
         {"--config", "FILE"},
         "log-file = {path=\"vz.log\"}\n",
         2,
         {"line 1: log-file: a table"}},
        {"list", {"--config", "FILE"}, "camera = [\"sim\"]\n", 2, {"line 1: camera: a list"}},
        {"section",
         {"--config", "FILE"},
         "# c\n[server]\nlog-level = \"warn\"\n",
         2,
         {"line 2: sections are not used"}},
        {"dotted name",
         {"--config", "FILE"},
         "server.listen = \"127.0.0.1:0\"\n",
         2,
         {"line 1: \"server.listen\" is not an option name"}},
        {"no equals sign",
         {"--config", "FILE"},
         "log-level \"warn\"\n",
         2,
         {"line 1: expected \"name = value\""}},
        {"unclosed quote",
         {"--config", "FILE"},
         "log-level = \"warn\n",
         2,
         {"line 1: log-level: the quoted value is not closed"}},
        {"misspelt name",
         {"--config", "FILE"},
         "\nlog-levl = \"warn\"\n",
         2,
         {"line 2: no option is named \"log-levl\""}},
        {"config inside config",
         {"--config", "FILE"},
         "config = \"other.conf\"\n",
         2,
         {"line 1: no option is named \"config\""}},
    };
    for (const RefusalCase& c : cases) expectRefused(c);
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches an
// end, so a server that simply read its input would hang on either. REFUSAL_LIMIT turns such a
// hang into a failure. A bad option file gives status 2, a bad users file status 1.
TEST(ServerConfig, FilesThatAreNotRegularOrTooLargeAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (dir.path() / "large.conf").string();
    {
        // The inner block closes the stream, so the whole file is on disk before a server reads
        // it. Its size is 2 + 1048576 + 1 = 1048579 bytes, three over 1 MiB, and it is a single
        // comment line, so its size is the only thing to object to.
        std::ofstream out(large);
        out << "# " << std::string(size_t{1} << 20, 'x') << "\n";
    }
    const std::string users = (dir.path() / "users").string();
    {
        std::ofstream out(users);
        out << "# " << std::string(size_t{1} << 20, 'x') << "\n";
    }
    // With access for the owner alone, the file's mode gives no other ground for refusal than its
    // size.
    ASSERT_EQ(::chmod(users.c_str(), 0600), 0);
    const std::vector<std::string> http = {"--http-listen", "127.0.0.1:0", "--users"};
    // The message is a std::string here because several rows build it from a path known only at
    // run time.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitStatus;
        std::string message;
    };
    const Case cases[] = {
        {"config FIFO", {"--config", fifo}, 2, "--config " + fifo + ": is not a regular file"},
        {"config device",
         {"--config", "/dev/zero"},
         2,
         "--config /dev/zero: is not a regular file"},
        {"config directory", {"--config", dir.path().string()}, 2, "is not a regular file"},
        {"config over 1 MiB", {"--config", large}, 2, "is larger than 1 MiB"},
        {"users FIFO",
         {"--http-listen", "127.0.0.1:0", "--users", fifo},
         1,
         "users file " + fifo + " is not a regular file"},
        {"users device",
         {"--http-listen", "127.0.0.1:0", "--users", "/dev/zero"},
         1,
         "is not a regular file"},
        {"users over 1 MiB",
         {"--http-listen", "127.0.0.1:0", "--users", users},
         1,
         "is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        const FinishedServer finished = runServerToEnd(withBase(c.arguments), {}, REFUSAL_LIMIT);
        EXPECT_FALSE(finished.timedOut) << c.what << ": still waiting\n" << finished.err;
        EXPECT_EQ(finished.exitStatus, c.exitStatus) << c.what << "\n" << finished.err;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << c.what << "\n"
                                                                   << finished.err;
    }
}

// Checks the wording itself: the expected lines must come in the given order, and a phrase that
// would mislead must be absent. Both misspelt-option rows expect the unknown option first and the
// stray word second, although their arguments come in opposite orders.
TEST(ServerConfig, UsageMessagesSayWhatIsWrong) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitStatus;
        std::vector<const char*> said;  // each on a line of its own, in this order
        const char* notSaid;
    };
    const Case cases[] = {
        {"a misspelt option before its value",
         {"--listn", "127.0.0.1:5105"},
         2,
         {"vzcamd: no such option: --listn\n", "vzcamd: not an option's value: 127.0.0.1:5105\n"},
         "not an option or"},
        {"a misspelt option after a stray word",
         {"127.0.0.1:5105", "--listn"},
         2,
         {"vzcamd: no such option: --listn\n", "vzcamd: not an option's value: 127.0.0.1:5105\n"},
         "not expected"},
        {"a word for a number",
         {"--video-rate", "fast"},
         2,
         {"vzcamd: --video-rate: \"fast\" is not a number\n"},
         "not in range"},
        {"an option without its value", {"--listen"}, 2, {"vzcamd: --listen: "}, "vzcam: "},
        {"a typo in the file",
         {"--config", "FILE"},
         2,
         {"typo.conf: line 1: expected \"name = value\""},
         "INI"},
        {"a value its option cannot take, in the file",
         {"--config", "VALUES"},
         2,
         {"values.conf: line 2: --idle-timeout: \"soon\" is not a number\n"},
         "INI"},
        {"a users file that is not there, with no front end to sign in to",
         {"--users", "MISSING"},
         1,
         {"users file ", "/missing-users cannot be opened"},
         "listening"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> arguments = c.arguments;
        // Placeholders become paths inside this case's own directory, and only the file a case
        // names is written. The path for MISSING is deliberately left without a file, so that
        // opening it fails.
        for (std::string& argument : arguments) {
            if (argument == "FILE") argument = writeFile(dir, "typo.conf", "log-level: \"warn\"\n");
            if (argument == "MISSING") argument = (dir.path() / "missing-users").string();
            if (argument == "VALUES") {
                // The value is followed by a comment on the same line. The expected message quotes
                // only "soon", so the comment must be cut off before the value is judged.
                argument = writeFile(dir, "values.conf",
                                     "log-level = \"warn\"\nidle-timeout = soon  # seconds\n");
            }
        }
        const FinishedServer finished = runServerToEnd(withBase(arguments), {}, REFUSAL_LIMIT);
        EXPECT_EQ(finished.exitStatus, c.exitStatus) << c.what << "\n" << finished.err;
        size_t at = 0;
        for (const char* said : c.said) {
            // The search starts where the previous message was found, so a message that appears
            // only before that point counts as missing. This is what enforces the order.
            at = finished.err.find(said, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << said << "\n" << finished.err;
            // A search starting at npos finds nothing, so going on would report every later
            // message as missing too and hide the first real failure.
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(finished.err.find(c.notSaid), std::string::npos) << c.what << "\n"
                                                                   << finished.err;
        // A refused start must not have announced itself on standard output first, or a program
        // waiting for that line would take the server as ready.
        EXPECT_EQ(finished.out.find("listening"), std::string::npos) << c.what;
    }
}

}  // namespace
