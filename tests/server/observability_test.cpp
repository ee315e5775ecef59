// What a monitoring system and a service manager see of a running vzcamd:
// GET /metrics read by Prometheus' own parser, GET /healthz as the camera
// comes and goes, the JSON log and the journal's priorities; and the one
// escaping of peer text that every log line uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_server.h"
#include "tests/server/library_client.h"
#include "tests/server/page_client.h"
#include "tests/server/server_process.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/served_pty.h"
#include "vzcamd/hashes.h"
#include "vzcamd/http/http_digest.h"
#include "vzcamd/logging.h"
#include "vzcamd/peer_text.h"

namespace {

using namespace std::chrono_literals;
using vzcamd_test::CameraHandle;
using vzcamd_test::HttpAnswer;
using vzcamd_test::httpRequest;
using vzcamd_test::ServerProcess;
using vzcamd_test::TempDir;

// The accounts usersFile gives the server, and the names the tests sign in as. ADMIN is also
// pasted unescaped into the JSON body of a login below, so it must hold no quote or backslash.
constexpr const char* ADMIN = "ada";
constexpr const char* ADMIN_PASSWORD = "ada-pass-1";
constexpr const char* OPERATOR = "olga";
constexpr const char* OPERATOR_PASSWORD = "olga-pass-1";

// Debian's interpreter, where python3-prometheus-client puts its module (a
// python3 found first on the PATH may be another installation's).
constexpr const char* DEBIAN_PYTHON = "/usr/bin/python3";

// Prometheus' parser turns the text into "name{labels} value" lines, one
// per sample, labels sorted; it raises on anything outside the format.
constexpr const char* PARSE_METRICS = R"(
import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(sys.stdin.read()):
    assert family.documentation, family.name + ' has no HELP'
    for sample in family.samples:
        labels = ','.join('%s=%s' % item for item in sorted(sample.labels.items()))
        print('%s %s{%s} %r' % (family.type, sample.name, labels, sample.value))
)";

// One metric sample as parsedMetrics reads it. The zero default matters: looking up an absent key
// with operator[] in the counters test yields a value of 0, which counts as not having moved.
struct Sample {
    std::string type;
    double value = 0;
};

// The samples by "name{labels}", or nothing when the parser refused the text.
std::map<std::string, Sample> parsedMetrics(const std::string& text, std::string& problem) {
    // The metrics text goes in on the interpreter's standard input. A format error or a failed
    // assert in the script ends it with a nonzero status, and its traceback on standard error
    // becomes the problem text.
    const auto run =
        vz::test_support::runToCompletion({DEBIAN_PYTHON, "-c", PARSE_METRICS}, {}, text, 20s);
    std::map<std::string, Sample> samples;
    if (run.exitStatus != 0) {
        problem = run.err;
        return samples;
    }
    std::istringstream lines(run.out);
    // Each printed line is three words split at white space: "counter vzcamd_moves_total{} 3.0"
    // gives the type counter, the key vzcamd_moves_total{} and the value 3. A label value with a
    // space in it would shift the words, so this reading suits only labels without one.
    for (std::string type, key, value; lines >> type >> key >> value;) {
        samples[key] = Sample{type, std::stod(value)};
    }
    return samples;
}

// Writes one line per account, of name, password and role, and returns the path. The file lies in
// the caller's directory, so that directory has to outlast the server reading it.
std::string usersFile(const TempDir& dir) {
    const std::string path = dir.file("users");
    // The stream is a temporary, closed at the end of this statement, so the text is flushed
    // before the mode is narrowed to the owner and before a server can open the file.
    std::ofstream(path) << ADMIN << " " << ADMIN_PASSWORD << " Administrator\n"
                        << OPERATOR << " " << OPERATOR_PASSWORD << " Operator\n";
    ::chmod(path.c_str(), 0600);
    return path;
}

// GET path signed in with HTTP Digest (MD5, qop auth) as the user.
HttpAnswer digestGet(uint16_t port, const std::string& path, const std::string& user,
                     const std::string& password) {
    // The unsigned first request is there to draw the challenge. When the answer carries none, it
    // is returned as it is, and the caller judges its status.
    const HttpAnswer challenge = httpRequest(port, "GET", path, "", "");
    const size_t at = challenge.headers.find("WWW-Authenticate: ");
    if (at == std::string::npos) return challenge;
    std::map<std::string, std::string> fields;
    // 18 is the length of "WWW-Authenticate: ", so the text parsed starts at the scheme and ends
    // before the line's CRLF.
    const size_t from = at + 18;
    vzcamd::http::parseDigestHeader(
        challenge.headers.substr(from, challenge.headers.find("\r\n", from) - from), fields);
    using vzcamd::digestHex;
    using vzcamd::HashKind;
    // The server works out the same digest from its own copy of the password, so every part must
    // match what is sent: the realm and nonce from the challenge, and in ha2 the method and path
    // of the request at the end. Changing the method there without changing "GET:" here would turn
    // a right password into a refused one.
    const std::string ha1 = digestHex(HashKind::md5, user + ":" + fields["realm"] + ":" + password);
    const std::string ha2 = digestHex(HashKind::md5, "GET:" + path);
    // The count is 1 because this call uses the nonce it has just been given once. The response
    // covers both nc and cnonce, so the header must repeat exactly these strings.
    const std::string nc = "00000001";
    const std::string cnonce = "0bse7ved";
    const std::string response = digestHex(
        HashKind::md5, ha1 + ":" + fields["nonce"] + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    // The closing CRLF is part of the string because httpRequest takes its extra headers as whole
    // lines, as the login request further down also shows.
    const std::string authorization =
        "Authorization: Digest username=\"" + user + "\", realm=\"" + fields["realm"] +
        "\", nonce=\"" + fields["nonce"] + "\", uri=\"" + path + "\", qop=auth, nc=" + nc +
        ", cnonce=\"" + cnonce + "\", response=\"" + response + "\"\r\n";
    return httpRequest(port, "GET", path, authorization, "");
}

// Runs a table of raw texts through peerText. Control bytes and bytes that are not valid UTF-8
// come out as \xNN, quotes and backslashes gain a backslash, and printable UTF-8 passes unchanged.
TEST(PeerText, EscapesAndCutsWhatAPeerSent) {
    struct Case {
        // A std::string rather than a C string, so that a case can hold a NUL byte in its middle.
        std::string sent;
        // A longer text is cut here and followed by an ellipsis and its full length as sent:
        // "abcdef" with a limit of 3 shows abc and then (6 bytes).
        size_t limit;
        std::string shown;
    };
    const Case cases[] = {
        {"admin", 64, "admin"},
        {"line\nvzcamd: warn: forged", 64, "line\\x0Avzcamd: warn: forged"},
        {"cr\r tab\t nul" + std::string(1, '\0') + " del\x7F", 64,
         "cr\\x0D tab\\x09 nul\\x00 del\\x7F"},
        {"quote\" back\\slash", 64, "quote\\\" back\\\\slash"},
        {"J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x93\xB7", 64,
         "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        // Not UTF-8: a lone continuation, an overlong slash, a surrogate, a
        // sequence cut short, and past U+10FFFF.
        {"\x80|\xC0\xAF|\xED\xA0\x80|\xE2\x82|\xF4\x90\x80\x80", 64,
         "\\x80|\\xC0\\xAF|\\xED\\xA0\\x80|\\xE2\\x82|\\xF4\\x90\\x80\\x80"},
        // C1 controls and the Unicode line separators break lines too.
        {"c1\xC2\x85 ls\xE2\x80\xA8", 64, "c1\\xC2\\x85 ls\\xE2\\x80\\xA8"},
        {std::string(250000, 'y'), 64, std::string(64, 'y') + "\u2026(250000 bytes)"},
        {"abcdef", 3, "abc\u2026(6 bytes)"},
        {"", 64, ""},
    };
    for (const Case& c : cases) {
        // The failure message takes only the first 80 bytes, or the case of 250000 would flood the
        // output.
        EXPECT_EQ(vzcamd::peerText(c.sent, c.limit), c.shown) << c.sent.substr(0, 80);
    }
}

// Checks the line formatter with a fixed time, then the test for the journal's stream, which
// depends on this process's own standard error and environment.
TEST(LogFormat, JsonLinesAndTheJournalsStream) {
    using vzcamd::LogFormat;
    using vzcamd::LogLevel;
    // 1700000000 seconds after the epoch is 22:13:20 UTC on 14 November 2023; the remaining 123
    // milliseconds must survive as .123 in the JSON time.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    EXPECT_EQ(vzcamd::formatLogLine(LogFormat::text, LogLevel::warn, "camera silent", {}, at),
              "vzcamd: warn: camera silent");
    // The message holds a quote, a byte that is not UTF-8 and a control character. The formatter
    // has to turn all three into valid JSON: the lone 0xFF byte comes back as U+00FF, where a raw
    // one would make the parse below throw.
    const std::string line =
        vzcamd::formatLogLine(LogFormat::json, LogLevel::info, "ev\"il \xFF\x01 logged in",
                              {{"user", "ev\"il"}, {"peer", "127.0.0.1"}}, at);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["time"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(parsed["level"], "info");
    EXPECT_EQ(parsed["message"], "ev\"il \u00ff\u0001 logged in");
    EXPECT_EQ(parsed["fields"]["user"], "ev\"il");
    EXPECT_EQ(parsed["fields"]["peer"], "127.0.0.1");

    struct stat err {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &err), 0);
    // $JOURNAL_STREAM has the form device:inode. The value built from this process's standard
    // error must match, and the same device with the next inode must not.
    const std::string own = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);
    const std::string other = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino + 1);
    const char* before = std::getenv("JOURNAL_STREAM");
    // The value is copied before the loop because setenv may invalidate the pointer getenv
    // returned. Afterwards the pointer serves only to tell whether the variable was set.
    const std::string kept = before ? before : "";
    // The last case, the right value with an x after it, shows that the whole value must match and
    // not just its numbers.
    for (const auto& [value, journal] :
         {std::pair{own, true}, std::pair{other, false}, std::pair{std::string("junk"), false},
          std::pair{own + "x", false}}) {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(vzcamd::standardErrorIsJournal(), journal) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(vzcamd::standardErrorIsJournal());
    // Puts the variable back for the tests that follow in this process. If it was unset at the
    // start, it stays unset.
    if (before) ::setenv("JOURNAL_STREAM", kept.c_str(), 1);
}

// Under systemd standard error is the journal's stream: the server, started
// with $JOURNAL_STREAM naming it, puts the priority before every line, and
// --log-format json makes each line one object.
TEST(LogFormat, TheServerWritesJsonWithTheJournalsPriorities) {
    // The shell wrapper receives the server's command as $0 and $@. It asks stat for the device
    // and inode behind its own standard error, which the server inherits, and exec then puts the
    // server in the shell's place, so the variable names the very stream the server writes to.
    ServerProcess server{
        {"--log-format", "json", "--camera", "COM2"},
        {{"VZCAM_COM2", "/nonexistent/camera"}, {"VZCAM_VIDEO", "sim"}},
        60s,
        {"sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\""}};
    ASSERT_TRUE(server.started()) << server.log();
    // Waiting for this line first makes sure that the copy of the log taken next contains it.
    ASSERT_TRUE(server.waitForLog("cannot be opened"));
    std::istringstream lines(server.log());
    // The digits are syslog severities, which the journal reads from a <N> prefix.
    const std::map<std::string, char> priority = {
        {"error", '3'}, {"warn", '4'}, {"info", '6'}, {"debug", '7'}};
    int seen = 0;
    bool openLine = false;
    for (std::string line; std::getline(lines, line);) {
        // Guards the fixed positions used below. In "<6>{...}" the digit is at 1 and the object
        // starts at 3, so a usable line has at least four characters.
        ASSERT_GE(line.size(), 4u) << line;
        ASSERT_EQ(line[0], '<') << line;
        ASSERT_EQ(line[2], '>') << line;
        // With exceptions turned off, text that is not JSON gives a discarded value, and the
        // assertion can show the offending line.
        const nlohmann::json parsed = nlohmann::json::parse(line.substr(3), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        ASSERT_TRUE(parsed.contains("time") && parsed.contains("message") &&
                    parsed["fields"].is_object())
            << line;
        // A level outside the table makes at() throw, which fails the test too.
        EXPECT_EQ(line[1], priority.at(parsed["level"])) << line;
        const std::string message = parsed["message"];
        // The camera and the reason must be in the fields as well as in the message, so that a log
        // reader need not take the sentence apart.
        if (message.find("camera COM2 cannot be opened: /nonexistent/camera: ") == 0) {
            openLine = true;
            EXPECT_EQ(line[1], '3');
            EXPECT_EQ(parsed["fields"]["camera"], "COM2") << line;
            EXPECT_EQ(parsed["fields"]["reason"], "/nonexistent/camera: No such file or directory")
                << line;
        }
        ++seen;
    }
    // Without these two checks an empty log, or one lacking the camera's error, would pass the
    // loop unnoticed.
    EXPECT_GT(seen, 3);
    EXPECT_TRUE(openLine) << server.log();
}

// A server with an HTTP listener and the two accounts, plus whatever options a test adds. Port 0
// lets the system choose a free port, which http() reports.
class MetricsServer {
  public:
    explicit MetricsServer(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"--http-listen", "127.0.0.1:0", "--users",
                                              usersFile(dir_)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        server_ = std::make_unique<ServerProcess>(arguments);
    }
    ServerProcess& server() { return *server_; }
    uint16_t http() const { return server_->httpPort(); }

  private:
    // Declared before server_, so it is destroyed after it: the users file is there for as long as
    // the server runs.
    TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

// Who may read the metrics: an Administrator signed in, or an address of
// --metrics-from; nobody else, and nobody by default.
TEST(Metrics, OnlyAdministratorsAndMetricsFromMayReadThem) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* user;  // null: no sign-in
        const char* password;
        int status;
    };
    const Case cases[] = {
        {"nobody signed in", {}, nullptr, nullptr, 401},
        {"an Operator", {}, OPERATOR, OPERATOR_PASSWORD, 403},
        {"an Administrator", {}, ADMIN, ADMIN_PASSWORD, 200},
        {"a wrong password", {}, ADMIN, "wrong", 401},
        {"elsewhere than --metrics-from", {"--metrics-from", "10.0.0.0/8"}, nullptr, nullptr, 401},
        {"from --metrics-from", {"--metrics-from", "127.0.0.0/8"}, nullptr, nullptr, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, since the options are fixed at its start.
        MetricsServer metrics(c.options);
        ASSERT_NE(metrics.http(), 0) << metrics.server().log();
        const HttpAnswer answer = c.user ? digestGet(metrics.http(), "/metrics", c.user, c.password)
                                         : httpRequest(metrics.http(), "GET", "/metrics", "", "");
        EXPECT_EQ(answer.status, c.status) << answer.headers << answer.body;
        if (c.status == 200) {
            EXPECT_NE(answer.headers.find("Content-Type: text/plain; version=0.0.4"),
                      std::string::npos)
                << answer.headers;
        } else {
            // A refusal must not carry any metric in its body either.
            EXPECT_EQ(answer.body.find("vzcamd_"), std::string::npos) << answer.body;
        }
    }
}

// The counters parse as Prometheus' text format and move where their events
// happen: a capture, a move, a refused sign-in, a client connected.
TEST(Metrics, CountersMoveWithCapturesMovesAndRefusedSignIns) {
    // A bare address is accepted as well as a network. It lets read() fetch the page without
    // signing in.
    MetricsServer metrics({"--metrics-from", "127.0.0.1"});
    ASSERT_NE(metrics.http(), 0) << metrics.server().log();
    // Uses EXPECT because an ASSERT returns no value and could not stand in a lambda that returns
    // the samples. The caller checks for an empty map itself.
    auto read = [&] {
        const HttpAnswer answer = httpRequest(metrics.http(), "GET", "/metrics", "", "");
        EXPECT_EQ(answer.status, 200);
        std::string problem;
        auto samples = parsedMetrics(answer.body, problem);
        EXPECT_FALSE(samples.empty()) << problem << "\n" << answer.body;
        return samples;
    };
    auto before = read();
    ASSERT_FALSE(before.empty());
    for (const auto& [key, sample] : before) {
        if (sample.type == "counter") {
            // For "vzcamd_moves_total{}" the name ends before the brace, and its last six
            // characters are "_total".
            const std::string name = key.substr(0, key.find('{'));
            EXPECT_EQ(name.substr(name.size() - 6), "_total") << key;
        }
    }
    const char* counted[] = {
        "vzcamd_frames_captured_total{}", "vzcamd_moves_total{}", "vzcamd_sign_ins_refused_total{}",
        "vzcamd_frames_sent_total{front_end=camera_protocol}", "vzcamd_camera_exchanges_total{}"};
    // The counters must be on the page before the events below happen. This also keeps before[key]
    // from quietly creating an entry later.
    for (const char* key : counted) ASSERT_TRUE(before.count(key)) << key;

    CameraHandle camera(metrics.server().cameraName());
    ASSERT_EQ(camera.openResult(), VZERR_OK);
    // The frame buffer is sized from the same pair, 15 and 2; change them together.
    const CaptureFormat format{15, 2, 0, 0};
    std::vector<uint8_t> frame(VZ_FRAME_BYTES(15, 2));
    ASSERT_EQ(VZCAPTUREVIDEO(camera.handle(), &format, frame.data()), VZERR_OK);
    // Even a stop counts as a move, so the test needs no real motion.
    ASSERT_EQ(VZCONTROL(camera.handle(), VZCTRL_STOP), VZERR_OK);
    const HttpAnswer refused =
        httpRequest(metrics.http(), "POST", "/api/login", "Content-Type: application/json\r\n",
                    std::string("{\"user\":\"") + ADMIN + "\",\"password\":\"guess\"}");
    ASSERT_EQ(refused.status, 401);

    // The camera protocol answers a command before the camera has carried
    // it out (and counted it): the counters are read until they move.
    auto after = read();
    // One counter that has not risen is enough for another round. The result is not checked here,
    // because the loop after it names each counter that stayed behind.
    vz::test_support::eventually([&] {
        after = read();
        for (const char* key : counted) {
            if (after[key].value <= before[key].value) return false;
        }
        return true;
    });
    for (const char* key : counted) EXPECT_GT(after[key].value, before[key].value) << key;
    // The handle is still open, which makes exactly one camera client, so close() has to come
    // after this. The HTTP count includes at least the connection fetching the page.
    EXPECT_EQ(after["vzcamd_clients{front_end=camera_protocol}"].value, 1);
    EXPECT_GE(after["vzcamd_clients{front_end=http}"].value, 1);
    camera.close();
}

// A simulated head on a terminal of its own, as a USB adapter would be.
class PtyHead {
  public:
    // The serving function keeps a pointer to this object, which therefore must not move while the
    // terminal is served.
    PtyHead() {
        pty_.start(
            [this](int master, int wake) { vz::sim::serveSimCamera(master, camera_, wake); });
    }
    const std::string& path() const { return pty_.path(); }
    vz::sim::SimCamera& camera() { return camera_; }

  private:
    vz::sim::SimCamera camera_;
    vz::test_support::ServedPty pty_;  // last: its thread stops first
};

// Whether the body of GET /healthz comes to hold the text, with the status,
// within a bound (the camera's state reaches the server at its readings).
bool healthBecomes(uint16_t port, int status, const std::string& text, HttpAnswer& last) {
    // Asks at least once, then every 50 ms until the bound. Status and text must match in the same
    // answer, and the last answer stays with the caller for its failure message.
    const auto until = std::chrono::steady_clock::now() + 10s;
    do {
        last = httpRequest(port, "GET", "/healthz", "", "");
        if (last.status == status && last.body.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Takes one server through four states in order: answering, silent on an open link, answering
// again, and unplugged. The short poll and reopen intervals let each change show well within the
// bound of healthBecomes.
TEST(Health, SaysOkOnlyWhileTheCameraAnswers) {
    TempDir files;
    const std::string adapter = files.file("ttyUSB0");
    auto head = std::make_unique<PtyHead>();
    // The server is given this link rather than the terminal's own path, so the test can make the
    // device name vanish as an unplugged adapter's would.
    ASSERT_EQ(::symlink(head->path().c_str(), adapter.c_str()), 0);
    ServerProcess server{{"--camera", "COM1", "--poll-interval", "0.02", "--reopen-interval", "0.1",
                          "--http-listen", "127.0.0.1:0"},
                         {{"VZCAM_COM1", adapter}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_NE(server.httpPort(), 0) << server.log();
    HttpAnswer answer;
    // The status matters as much as the text, since "ok" is also found inside "broken".
    EXPECT_TRUE(healthBecomes(server.httpPort(), 200, "ok", answer)) << answer.body;
    EXPECT_EQ(answer.body, "ok\n");

    // The terminal stays open and only the replies stop, which must be reported differently from a
    // lost link.
    vz::sim::SimFaults silent;
    silent.silent = true;
    head->camera().setFaults(silent);
    EXPECT_TRUE(healthBecomes(server.httpPort(), 503, "camera silent", answer))
        << answer.status << " " << answer.body;
    head->camera().setFaults({});
    EXPECT_TRUE(healthBecomes(server.httpPort(), 200, "ok", answer)) << answer.body;

    ::unlink(adapter.c_str());
    // The name is removed before the head goes away, so an attempt to reopen finds no device under
    // it.
    head.reset();
    EXPECT_TRUE(healthBecomes(server.httpPort(), 503, "camera link broken", answer))
        << answer.status << " " << answer.body << server.log();
    EXPECT_EQ(httpRequest(server.httpPort(), "POST", "/healthz", "", "").status, 405);
}

// A camera that cannot be opened does not keep the server from starting: it still answers over
// HTTP and reports the lack with a 503.
TEST(Health, AServerWithoutACameraSaysSo) {
    ServerProcess server{{"--camera", "COM2", "--http-listen", "127.0.0.1:0"},
                         {{"VZCAM_COM2", "/nonexistent/camera"}, {"VZCAM_VIDEO", "sim"}}};
    ASSERT_NE(server.httpPort(), 0) << server.log();
    const HttpAnswer answer = httpRequest(server.httpPort(), "GET", "/healthz", "", "");
    EXPECT_EQ(answer.status, 503);
    // rfind with position 0 looks only at the start, so the body must begin with this text and may
    // go on after it.
    EXPECT_EQ(answer.body.rfind("no camera", 0), 0u) << answer.body;
    EXPECT_NE(answer.headers.find("Content-Type: text/plain"), std::string::npos);
}

}  // namespace
