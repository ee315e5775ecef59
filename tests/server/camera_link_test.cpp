// vzcamd while its camera link is down: a simulated head on a pseudo-terminal
// reached through a link that the test pulls (the terminal goes away, as a
// USB-serial adapter unplugged) and plugs back in or not. Every front end
// must say that the server holds no camera link and refuse what needs the
// camera, with the reason, for as long as the link is away: the camera
// protocol's status, the library's remote handle, the page's API and ONVIF.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_server.h"
#include "tests/server/library_client.h"
#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/page_client.h"
#include "tests/server/server_process.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/served_pty.h"

namespace vzcamd_test {
namespace {

using namespace vz::wire;
using Clock = std::chrono::steady_clock;

// Used both to build the requests and to name the answer expected, which is written as
// {namespace}StopResponse.
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
// One account for all: the test writes it to the users file, signs the page in with it and puts it
// in each ONVIF envelope.
constexpr const char* OPERATOR = "olga";
constexpr const char* OPERATOR_PASSWORD = "olga-pass-1";

// A simulated head on a terminal of its own; the terminal goes with it.
class PtyHead {
  public:
    // The serving callback holds this, so a head must stay where it was built; the test keeps one
    // behind a unique_ptr and the other as a local.
    PtyHead() {
        pty_.start(
            [this](int master, int wake) { vz::sim::serveSimCamera(master, camera_, wake); });
    }
    const std::string& path() const { return pty_.path(); }

  private:
    vz::sim::SimCamera camera_;
    vz::test_support::ServedPty pty_;  // last: its thread stops first
};

// Sends one PTZ request with the operator's credentials, any further content following the profile
// token. The answer comes back unjudged, since callers expect a fault in one place and a success
// in another.
HttpAnswer onvifPtz(uint16_t port, const char* operation, const std::string& content = "") {
    const std::string envelope = onvif_test::OnvifHarness::envelope(
        PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content, OPERATOR,
        OPERATOR_PASSWORD);
    return httpRequest(port, "POST", "/onvif/ptz_service",
                       "Content-Type: application/soap+xml; charset=utf-8\r\n", envelope);
}

// For callers that want only the verdict; the reply buffer of the three-argument form is dropped
// here.
bool flagsBecome(RawClient& client, uint8_t expected) {
    std::vector<uint8_t> reply;
    return flagsBecome(client, expected, reply);
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Both cases run the same outage; comesBack decides whether the test ends with the link still down
// or goes on to plug in a second head.
struct OutageCase {
    const char* what;
    bool comesBack;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutageCase; without it a failing case would print as raw bytes.
void PrintTo(const OutageCase& c, std::ostream* out) {
    *out << c.what;
}

class CameraLinkDown : public ::testing::TestWithParam<OutageCase> {};

TEST_P(CameraLinkDown, EveryFrontEndSaysSoAndRefusesWhatNeedsTheCamera) {
    const OutageCase& c = GetParam();
    TempDir files;
    const std::string usersFile = files.file("users");
    std::ofstream(usersFile) << OPERATOR << " " << OPERATOR_PASSWORD << " Operator\n";
    ASSERT_EQ(chmod(usersFile.c_str(), 0600), 0);
    // The server is told this name, not the terminal's own path, so a second head on another
    // terminal can take the first one's place without a restart.
    const std::string adapter = files.file("ttyUSB0");
    auto plugIn = [&](const PtyHead& head) {
        // symlink fails if the name exists, so any old link goes first. The result is ignored
        // because at the first plug-in there is nothing to remove.
        unlink(adapter.c_str());
        return symlink(head.path().c_str(), adapter.c_str()) == 0;
    };
    auto first = std::make_unique<PtyHead>();
    ASSERT_TRUE(plugIn(*first));
    // Short intervals keep the test quick: the camera is polled every 20 ms and a lost link is
    // tried again every 100 ms. HTTP port 0 lets the system choose, and httpPort() tells the
    // choice.
    ServerProcess server{{"--camera", "COM1", "--poll-interval", "0.02", "--reopen-interval", "0.1",
                          "--http-listen", "127.0.0.1:0", "--users", usersFile},
                         {{"VZCAM_COM1", adapter}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_TRUE(server.started() && server.httpPort() != 0) << server.log();
    const uint16_t http = server.httpPort();
    RawClient raw(server.port());
    ASSERT_TRUE(raw.sendHello());
    // The link must be seen working first, here and through the page below; otherwise the later
    // refusals could come from a server that never reached its camera.
    ASSERT_TRUE(flagsBecome(raw, 0)) << server.log();
    const PageSession page(http, OPERATOR, OPERATOR_PASSWORD);
    ASSERT_TRUE(page.signedIn()) << server.log();
    ASSERT_EQ(page.post("/api/stop", "{}").status, 200) << server.log();

    // Unplugged: the terminal goes, the link breaks and cannot be opened again.
    unlink(adapter.c_str());
    // Destroying the head takes its terminal away. The name went first, so an attempt to reopen
    // finds nothing at that path.
    first.reset();
    // The change is waited for here, because the checks that follow ask once and do not retry.
    ASSERT_TRUE(flagsBecome(raw, FLAG_NO_CAMERA_LINK)) << c.what << "\n" << server.log();
    ASSERT_TRUE(server.waitForLog("serving without a camera link")) << server.log();

    // Run twice during the outage. An ASSERT inside leaves only this lambda, so the test goes on
    // to its next phase even after one fails.
    auto expectNoLink = [&](const char* when) {
        SCOPED_TRACE(std::string(c.what) + ", " + when);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(raw.queryStatus(reply));
        // Compared as a whole, so another flag raised beside this one fails too.
        EXPECT_EQ(statusFlags(reply), FLAG_NO_CAMERA_LINK);
        {
            CameraHandle camera(server.cameraName());
            // Opening succeeds although the camera is away, because the handle reaches the server;
            // only the command that needs the camera fails.
            ASSERT_EQ(camera.openResult(), VZERR_OK);
            EXPECT_EQ(VZCONTROL(camera.handle(), VZCTRL_STOP), VZERR_CAMERAOPEN);
        }
        const auto cli = vz::test_support::runToCompletion(
            {vz::test_support::vzcamPath(), "--camera", server.cameraName(), "status"}, {}, "",
            20s);
        EXPECT_TRUE(holds(cli.out, "server    no camera")) << cli.out << cli.err;
        // Asking for the status is no failure: it answers 200 and names the outage in its body,
        // while the commands below are refused with 503.
        const HttpAnswer status = page.get("/api/status");
        EXPECT_EQ(status.status, 200);
        EXPECT_TRUE(holds(status.body, "\"camera\":\"no_camera\"")) << status.body;
        for (const char* request : {"stop", "home"}) {
            const HttpAnswer refused = page.post(std::string("/api/") + request, "{}");
            EXPECT_EQ(refused.status, 503) << request << ": " << refused.body;
            EXPECT_TRUE(holds(refused.body, "\"ok\":false")) << request << ": " << refused.body;
            EXPECT_TRUE(holds(refused.body, "\"error\":\"no_camera\""))
                << request << ": " << refused.body;
        }
        // ONVIF draws the same line: Stop comes back as a fault with the reason, GetStatus as a
        // normal answer that carries the reason in its error element.
        const HttpAnswer stop = onvifPtz(http, "Stop");
        EXPECT_EQ(onvif_test::answerName(stop.body), "Fault ter:Action") << stop.body;
        EXPECT_TRUE(holds(stop.body, "the server holds no camera link")) << stop.body;
        const HttpAnswer ptzStatus = onvifPtz(http, "GetStatus");
        EXPECT_EQ(ptzStatus.status, 200) << ptzStatus.body;
        EXPECT_TRUE(holds(ptzStatus.body, "<tt:Error>the server holds no camera link</tt:Error>"))
            << ptzStatus.body;
    };
    expectNoLink("just lost");
    // Several attempts to open it again fail meanwhile: nothing changes.
    std::this_thread::sleep_for(1s);
    // At one attempt every 100 ms, the second that has passed leaves room for about ten, and none
    // may have changed an answer.
    expectNoLink("still lost");
    if (!c.comesBack) return;

    // A new head on a terminal of its own, reached through the old name. Declared after the
    // server, it is destroyed before it.
    PtyHead second;
    ASSERT_TRUE(plugIn(second));
    // Waiting for the flag to clear comes first, since the requests after it are sent once and
    // would be refused while the link is still opening.
    ASSERT_TRUE(flagsBecome(raw, 0)) << server.log();
    EXPECT_TRUE(server.waitForLog("open again")) << server.log();
    EXPECT_TRUE(holds(page.get("/api/status").body, "\"camera\":\"ok\""));
    const HttpAnswer stop = page.post("/api/stop", "{}");
    EXPECT_EQ(stop.status, 200) << stop.body;
    EXPECT_TRUE(holds(stop.body, "\"ok\":true")) << stop.body;
    EXPECT_EQ(onvif_test::answerName(onvifPtz(http, "Stop").body),
              std::string("{") + PTZ + "}StopResponse");
    {
        // A handle opened anew: the same call that gave VZERR_CAMERAOPEN during the outage must
        // now succeed.
        CameraHandle camera(server.cameraName());
        ASSERT_EQ(camera.openResult(), VZERR_OK);
        EXPECT_EQ(VZCONTROL(camera.handle(), VZCTRL_STOP), VZERR_OK);
    }
    // The name goes before the second head does, so the server, which outlives that head, has no
    // path left to reopen.
    unlink(adapter.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, CameraLinkDown,
                         ::testing::Values(OutageCase{"lost, then back", true},
                                           OutageCase{"gone for good", false}),
                         [](const ::testing::TestParamInfo<OutageCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // spaces and comma in what rule it out; the flag gives each case a
                             // distinct name.
                             return info.param.comesBack ? "LostThenBack" : "GoneForGood";
                         });

}  // namespace
}  // namespace vzcamd_test
