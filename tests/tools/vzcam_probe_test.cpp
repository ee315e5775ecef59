// vzcam probe end to end: the built program against simulated heads of each
// dialect on real pseudo-terminals and loopback sockets (vzcam-sim), and
// against vzcamd's camera protocol and ONVIF device service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "tests/tools/terminal_process.h"
#include "tests/tools/vzcam_runner.h"

namespace vz_tool_test {
namespace {

using nlohmann::json;
using vz::test_support::vzcamSimPath;

// Starts simulated heads, a camera server and two kinds of unhelpful TCP port, then runs the probe
// command on each and compares the setting it names, its advice and its exit status. The helper
// classes own their process or sockets for their lifetime, so they must outlive the probe that
// uses them. Each publishes its address on construction and leaves it empty or zero if setup
// fails, which tests can check before going on. Results are read as JSON where single candidates
// matter and as text where the wording does.
constexpr auto startLimit = std::chrono::seconds(10);

// vzcam-sim with its arguments; its first line is the setting that reaches
// the head it serves.
class SimHead {
  public:
    // Waits for the first output line, so a constructed object normally has its setting ready to
    // use. If no line comes within the limit, the setting stays empty and nothing is thrown here.
    explicit SimHead(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{vzcamSimPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        process_ = ChildProcess::spawn(argv, {.output = vz::test_support::Stream::Pipe});
        if (auto line = process_.readLine(startLimit)) setting_ = *line;
    }
    ~SimHead() { process_.terminate(std::chrono::seconds(5)); }
    SimHead(const SimHead&) = delete;
    SimHead& operator=(const SimHead&) = delete;

    const std::string& setting() const { return setting_; }
    // The device or HOST:PORT inside the setting.
    std::string port() const {
        const size_t colon = setting_.find(':');
        std::string rest = setting_.front() == '/' ? setting_ : setting_.substr(colon + 1);
        return rest.substr(0, rest.find(','));
    }

  private:
    ChildProcess process_;
    std::string setting_;
};

// vzcamd serving the simulated camera on free loopback ports: the camera
// protocol's, and the HTTP server's with ONVIF.
class Server {
  public:
    // Reads two announcement lines and sorts them by prefix, so their order does not matter. If a
    // line fails to arrive, the constructor returns early and the address not yet seen stays
    // empty.
    Server() {
        process_ = ChildProcess::spawn({vzcamdPath(), "--camera", "sim", "--listen", "127.0.0.1:0",
                                        "--http-listen", "127.0.0.1:0", "--log-level", "error"},
                                       {.environment = {{"VZCAM_PROFILE_DIR", profile_.path()}},
                                        .input = vz::test_support::Stream::Pipe,
                                        .output = vz::test_support::Stream::Pipe});
        for (int i = 0; i < 2; ++i) {
            const auto line = process_.readLine(startLimit);
            if (!line) return;
            const std::string port = line->substr(line->rfind(':') + 1);
            if (line->rfind("listening ", 0) == 0) protocol_ = "127.0.0.1:" + port;
            if (line->rfind("http ", 0) == 0) http_ = "127.0.0.1:" + port;
        }
    }
    ~Server() { process_.terminate(std::chrono::seconds(5)); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    const std::string& protocol() const { return protocol_; }
    const std::string& http() const { return http_; }

  private:
    // Declared before the process, so the directory exists when the server is started and is
    // removed only after the process member is gone.
    TempDir profile_;
    ChildProcess process_;
    std::string protocol_, http_;
};

// A loopback TCP port held bound and not listening: a connection to it is
// refused, and no other socket takes the port while the object lives.
class RefusingPort {
  public:
    // The port in the zeroed address is 0, so bind picks a free one and getsockname reads back
    // which. If either call fails, port_ remains 0, which the test checks for.
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// One row of the table: how to start the head and what the probe should make of it.
struct ProbeCase {
    const char* name;
    std::vector<std::string> simArguments;
    // The setting the probe should name, with PORT for the head's device
    // or HOST:PORT; empty when nothing should answer.
    std::string expected;
};

// Fills in the first PORT only: "visca:PORT,baud=9600" with "/dev/pts/3" becomes
// "visca:/dev/pts/3,baud=9600". Text without the placeholder comes back unchanged.
std::string withPort(std::string text, const std::string& port) {
    const size_t at = text.find("PORT");
    if (at != std::string::npos) text.replace(at, 4, port);
    return text;
}

// The cases run side by side: a silent line is given every candidate's
// full reply time, and the others need not wait for it.
std::vector<ProcessResult> probeAll(const VzcamRunner& runner,
                                    const std::vector<std::vector<std::string>>& argumentLists) {
    std::vector<std::future<ProcessResult>> running;
    for (const auto& arguments : argumentLists) {
        // The async policy forces a thread per run; the default policy could defer the work until
        // get() and make the runs sequential. The arguments are copied into the lambda, while the
        // runner is only referenced, which holds because all the futures finish before this
        // function returns.
        running.push_back(
            std::async(std::launch::async, [&runner, arguments] { return runner.run(arguments); }));
    }
    std::vector<ProcessResult> results;
    // Collected in the order of the argument lists, whichever run ends first, so callers can match
    // results to cases by index.
    for (auto& r : running) results.push_back(r.get());
    return results;
}

TEST(VzcamProbe, NamesTheSettingOfEachHeadAndWhatToTryOnASilentLine) {
    const std::vector<ProbeCase> cases{
        {"line protocol", {"--protocol", "line"}, "line:PORT"},
        {"VISCA", {"--protocol", "visca"}, "visca:PORT,baud=9600"},
        {"Pelco-D at address 3",
         {"--protocol", "pelco-d", "--address", "3"},
         "pelco-d:PORT,baud=2400,address=3"},
        {"silent line", {"--silent"}, ""},
        {"VISCA over TCP", {"--protocol", "visca-tcp"}, "visca-tcp:PORT"},
        {"VISCA over IP", {"--protocol", "visca-ip"}, "visca-ip:PORT"},
    };
    // Keeps all the heads running until the test ends. They are held by pointer because SimHead
    // can be neither copied nor moved.
    std::vector<std::unique_ptr<SimHead>> heads;
    std::vector<std::vector<std::string>> argumentLists;
    for (const ProbeCase& c : cases) {
        heads.push_back(std::make_unique<SimHead>(c.simArguments));
        // Checked before port() is called, which relies on a non-empty setting.
        ASSERT_FALSE(heads.back()->setting().empty()) << c.name << ": vzcam-sim gave no setting";
        argumentLists.push_back({"--json", "probe", heads.back()->port()});
    }
    VzcamRunner runner;
    const std::vector<ProcessResult> results = probeAll(runner, argumentLists);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string port = heads[i]->port();
        // With exceptions turned off, output that is not JSON gives a discarded value, and the
        // next check can then show what the program really printed.
        const json body = json::parse(results[i].out, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << results[i].out << results[i].err;
        // An empty expectation marks the silent line. It must end with status 1 and a null "use",
        // yet still offer advice, because a receiver that never replies looks the same as a line
        // with nothing on it.
        if (cases[i].expected.empty()) {
            EXPECT_EQ(results[i].exitStatus, 1);
            EXPECT_FALSE(body["answered"].get<bool>());
            EXPECT_TRUE(body["use"].is_null());
            EXPECT_NE(body["advice"].dump().find("may be a write-only Pelco-D receiver; try "
                                                 "pelco-d:" +
                                                 port + ",baud=2400,address=1,write-only"),
                      std::string::npos)
                << body["advice"];
            // Every speed and address was tried, none taken.
            EXPECT_EQ(body["tried"].size(), 15u);
            for (const json& entry : body["tried"]) EXPECT_EQ(entry["result"], "no answer");
        } else {
            EXPECT_EQ(results[i].exitStatus, 0) << results[i].err;
            EXPECT_TRUE(body["answered"].get<bool>());
            // The whole setting is compared, so the speed and address the probe found must be
            // right as well as the dialect.
            EXPECT_EQ(body["use"]["setting"], withPort(cases[i].expected, port)) << body.dump(1);
        }
    }
}

// Probes three loopback ports at once: the camera protocol, the HTTP server and one that refuses.
// The same server stands behind the first two, so the answers have to be told apart by port.
TEST(VzcamProbe, FindsACameraServerAndItsOnvifServiceAndNothingOnAClosedPort) {
    Server server;
    ASSERT_FALSE(server.protocol().empty());
    ASSERT_FALSE(server.http().empty());
    // Lives to the end of the test, which keeps another process from taking the port while the
    // probe runs.
    const RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string closed = "127.0.0.1:" + std::to_string(refusing.port());
    VzcamRunner runner;
    const std::vector<ProcessResult> results =
        probeAll(runner, {{"--json", "probe", server.protocol()},
                          {"--json", "probe", server.http()},
                          {"--json", "probe", closed}});
    const json onProtocol = json::parse(results[0].out, nullptr, false);
    EXPECT_EQ(results[0].exitStatus, 0) << results[0].err;
    EXPECT_EQ(onProtocol["use"]["setting"], server.protocol()) << onProtocol.dump(1);
    EXPECT_EQ(onProtocol["kind"], "host");

    const json onHttp = json::parse(results[1].out, nullptr, false);
    EXPECT_EQ(results[1].exitStatus, 0) << results[1].err;
    // For the HTTP port the setting to use is the full device service URL, not the bare HOST:PORT
    // that was given.
    EXPECT_EQ(onHttp["use"]["setting"], "http://" + server.http() + "/onvif/device_service")
        << onHttp.dump(1);

    const json onClosed = json::parse(results[2].out, nullptr, false);
    EXPECT_EQ(results[2].exitStatus, 1);
    EXPECT_FALSE(onClosed["answered"].get<bool>());
    EXPECT_NE(onClosed["advice"].dump().find("nothing answered at " + closed), std::string::npos);
}

// A listener whose queue of connections is full, none ever accepted: the
// system drops every further handshake, as a host behind a firewall that
// drops packets does, and a connect waits for the system's own limit.
class FullListener {
  public:
    // Listens with the smallest backlog and then opens connections of its own to fill it. The port
    // is stored only once bind, listen and getsockname have all succeeded, so 0 tells the test
    // that setup failed.
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            // Non-blocking, because a blocking connect to the full queue would hang the
            // constructor on the very condition it sets up. The results are not looked at: an
            // attempt still in progress is expected.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~FullListener() {
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    uint16_t port_ = 0;
};

// Guards against a probe that leaves the connect to the system's own timeout, which can last
// minutes. The elapsed time covers the whole program run, so the ten seconds include its start.
TEST(VzcamProbe, AHostThatDropsTheHandshakeIsGivenUpWithinTheBound) {
    FullListener full;
    ASSERT_NE(full.port(), 0);
    const std::string port = "127.0.0.1:" + std::to_string(full.port());
    VzcamRunner runner;
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = runner.run({"--json", "probe", port});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.timedOut) << "the probe waited on the handshake";
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    const json body = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << result.out;
    EXPECT_EQ(body["tried"][0]["dialect"], "vzcamd");
    // A dropped handshake is reported like a silent peer, as an ordinary "no answer" entry, and
    // the output is still complete JSON.
    EXPECT_EQ(body["tried"][0]["result"], "no answer");
}

TEST(VzcamProbe, HumanTableAndUsage) {
    SimHead head({"--protocol", "visca"});
    VzcamRunner runner;
    const ProcessResult human = runner.run({"probe", head.port()});
    EXPECT_EQ(human.exitStatus, 0) << human.err;
    EXPECT_NE(human.out.find("visca:" + head.port() + ",baud=9600  answered"), std::string::npos)
        << human.out;
    // The suggested command is checked with its quotes, as a user would paste it into a shell.
    EXPECT_NE(human.out.find("Use: VZCAM_COM1='visca:" + head.port() +
                             ",baud=9600' vzcam --camera COM1 status"),
              std::string::npos)
        << human.out;
    // Not on a terminal: no progress lines.
    EXPECT_EQ(human.err, "");
    // Status 2 marks a command line that cannot be used, here a missing target or a zero timeout;
    // status 1, below, means the probe was understood but found nothing.
    EXPECT_EQ(runner.run({"probe"}).exitStatus, 2);
    EXPECT_EQ(runner.run({"probe", head.port(), "--timeout", "0"}).exitStatus, 2);
    const ProcessResult missing = runner.run({"probe", "/dev/no-such-line"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.out.find("/dev/no-such-line: no such device: No such file or directory; "
                               "vzcam list shows"),
              std::string::npos)
        << missing.out;
    // A device that does not exist must not bring up the write-only receiver advice, which belongs
    // to a line that opens but stays silent.
    EXPECT_EQ(missing.out.find("Pelco-D"), std::string::npos) << missing.out;
}

TEST(VzcamProbe, NamesEachCandidateOnATerminalAndKeepsToItsBound) {
    SimHead head({"--protocol", "visca"});
    VzcamRunner runner;
    // Runs the program on a terminal, since progress lines are left out when its output is
    // captured, as the test above checks.
    TerminalProcess terminal({vzcamPath(), "probe", head.port()}, runner.environment());
    EXPECT_EQ(terminal.finish(commandLimit), 0) << terminal.output();
    // The line dialect is named before VISCA, which fixes the order of the first two candidates.
    // The terminal turns each newline into "\r\n", so that is what has to be matched.
    EXPECT_NE(terminal.output().find("probing line:" + head.port() +
                                     " ...\r\nprobing visca:" + head.port() + ",baud=9600 ...\r\n"),
              std::string::npos)
        << terminal.output();

    // A silent line, given a second: what was left is named, not tried.
    SimHead silent({"--silent"});
    const auto started = std::chrono::steady_clock::now();
    const json body = runner.runJson({"probe", silent.port(), "--timeout", "1"}, 1);
    // Looser than the one second asked for, to leave room for starting the program and finishing
    // the candidate in progress.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    // Running out of time does not shorten the list: it has the same 15 entries as a full probe of
    // a silent line, and the last, at index 14, is marked as not tried.
    ASSERT_EQ(body["tried"].size(), 15u) << body.dump(1);
    EXPECT_EQ(body["tried"][0]["result"], "no answer");
    EXPECT_EQ(body["tried"][14]["result"], "not tried");
    EXPECT_EQ(body["tried"][14]["detail"], "the probe's time ran out");
}

}  // namespace
}  // namespace vz_tool_test
