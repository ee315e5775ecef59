// vzcamd's front ends start in the order of their table and stop in reverse,
// each once, however the server ends: a listener address in use before the
// camera opens (the camera stays untouched), a front end that cannot start
// once it is open, or a signal. Seen in the server's debug log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/server/server_process.h"

namespace {

using namespace vzcamd_test;

// The front ends the log says were stopped, in the order it says so.
std::vector<std::string> stopsIn(const std::string& log) {
    std::vector<std::string> names;
    const std::string lead = "front end ";
    const std::string tail = ": stop\n";
    // Each search resumes one character past the last match, so log lines about a front end that
    // are not stops are passed over and a second stop of the same one is listed again.
    for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
        const size_t end = log.find('\n', at);
        // The name lies between the lead and the first ": " after it: "front end http: stop" gives
        // "http".
        const size_t colon = log.find(": ", at);
        if (colon == std::string::npos || end == std::string::npos) break;
        // The tail includes the newline, so only a line that ends right after "stop" counts.
        if (log.compare(colon, tail.size(), tail) != 0) continue;
        names.push_back(log.substr(at + lead.size(), colon - at - lead.size()));
    }
    return names;
}

// One string keeps order and repeats, so a single comparison catches a missing, doubled or
// misplaced stop and prints both lists whole.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Last started comes first. A front end added to the server's table needs its place here too, as
// both tests compare the whole list.
const std::vector<std::string> ALL_STOPS = {"onvif", "page",  "observability",
                                            "http",  "video", "camera-protocol"};

struct FailedStart {
    const char* what;
    // "HELD" stands for the held port's address.
    std::vector<std::string> arguments;
    std::string message;  // the error the server exits with
    // Includes the front end whose own start failed: with the HTTP address taken, "http" leads the
    // list, and those not yet reached are absent.
    std::vector<std::string> stops;
    bool cameraOpened;
};

TEST(FrontEndList, AFailedStartStopsWhatWasReachedInReverseOnce) {
    const std::vector<FailedStart> cases = {
        {"camera protocol's address in use",
         {"--listen", "HELD"},
         "cannot listen on HELD",
         {"camera-protocol"},
         false},
        {"HTTP address in use",
         {"--listen", "127.0.0.1:0", "--http-listen", "HELD"},
         "cannot listen on HELD for HTTP",
         {"http", "video", "camera-protocol"},
         false},
        {"RTSP address in use, found once the camera is open",
         {"--listen", "127.0.0.1:0", "--http-listen", "127.0.0.1:0", "--rtsp-listen", "HELD"},
         "RTSP address HELD",
         ALL_STOPS,
         true},
    };
    for (const FailedStart& c : cases) {
        // Lives to the end of the iteration, so the address stays taken for the server's whole
        // run.
        HeldPort held;
        ASSERT_NE(held.port(), 0);
        std::vector<std::string> arguments = {"--camera", "sim", "--log-level", "debug"};
        // Only an argument that is exactly HELD is replaced, while in the message below the word
        // is replaced inside the text.
        for (const std::string& argument : c.arguments) {
            arguments.push_back(argument == "HELD" ? held.address() : argument);
        }
        std::string message = c.message;
        if (const size_t at = message.find("HELD"); at != std::string::npos) {
            message.replace(at, 4, held.address());
        }
        const FinishedServer finished = runServerToEnd(arguments);
        ASSERT_FALSE(finished.timedOut) << c.what << ": did not exit by itself";
        // Errors and stop lines are looked for in both streams. Positions compare only within one
        // stream, since all of standard output is put first.
        const std::string log = finished.out + finished.err;
        EXPECT_EQ(finished.exitStatus, 1) << c.what << "\n" << log;
        EXPECT_NE(log.find(message), std::string::npos)
            << c.what << ": no \"" << message << "\" in\n"
            << log;
        EXPECT_EQ(joined(stopsIn(log)), joined(c.stops)) << c.what << "\n" << log;
        const bool opened = log.find("camera sim open") != std::string::npos;
        EXPECT_EQ(opened, c.cameraOpened) << c.what << "\n" << log;
        if (c.cameraOpened) {
            // The camera the front ends serve closes after the last of them.
            const size_t closed = log.find("camera closed");
            // Needed beside the next check: a missing line gives npos, the largest size_t, which
            // would pass as "after" the stop.
            EXPECT_NE(closed, std::string::npos) << c.what << "\n" << log;
            EXPECT_GT(closed, log.rfind("front end camera-protocol: stop")) << c.what << "\n"
                                                                            << log;
        }
        // Looks at standard output alone, where a server that serves announces itself.
        EXPECT_EQ(finished.out.find("listening"), std::string::npos)
            << c.what << ": announced a server that never served\n"
            << log;
    }
}

TEST(FrontEndList, ASignalStopsEveryFrontEndInReverseOnceAndThenTheCamera) {
    struct Stop {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> stops;
    };
    // Without an HTTP address only two front ends run; the other four appear once one is given.
    const std::vector<Stop> cases = {
        {"camera protocol alone", {}, {"video", "camera-protocol"}},
        {"every HTTP front end", {"--http-listen", "127.0.0.1:0"}, ALL_STOPS},
    };
    for (const Stop& c : cases) {
        ServerProcess server(c.arguments);
        ASSERT_TRUE(server.started()) << c.what << "\n" << server.log();
        const int status = server.stop(SIGTERM);
        // The status is the raw one from wait, so a server killed by the signal must be told from
        // one that exited before its exit code means anything.
        ASSERT_TRUE(WIFEXITED(status)) << c.what << "\n" << server.log();
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        // Read only after the server has ended, so that the lines of its shutdown are in it.
        const std::string log = server.log();
        EXPECT_EQ(joined(stopsIn(log)), joined(c.stops)) << c.what << "\n" << log;
        const size_t closed = log.find("camera closed");
        EXPECT_NE(closed, std::string::npos) << c.what << "\n" << log;
        EXPECT_GT(closed, log.rfind("front end camera-protocol: stop")) << c.what << "\n" << log;
    }
}

}  // namespace
