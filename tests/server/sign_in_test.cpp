// Sign-in against a running vzcamd on every way in (the page's login, HTTP
// Digest on /snapshot.jpg, RTSP Digest, WS-UsernameToken), over real
// loopback sockets: failures on any one of them make every way refuse the
// address and the name for a while, right password included, and common
// Digest clients (curl, Python's urllib) sign in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/page_client.h"
#include "tests/server/server_process.h"
#include "tests/support/child_process.h"
#include "vzcamd/hashes.h"
#include "vzcamd/http/http_digest.h"

namespace {

using namespace std::chrono_literals;
using vzcamd::digestHex;
using vzcamd::HashKind;
using vzcamd_test::HttpAnswer;
using vzcamd_test::httpRequest;
using vzcamd_test::ServerProcess;

// Each test starts its own server through SignInServer, whose signIn() makes one attempt by the
// chosen way and reduces HTTP statuses, SOAP texts and RTSP statuses to one Result. Digest
// attempts reuse a kept challenge with a rising count, and the server adds up failures across the
// ways, so attempts on one server build on one another and their order matters. The tests compare
// the Results, then search the server's log for refusal lines, escaped names and passwords; the
// last one runs outside Digest clients against the snapshot URL.
constexpr const char* USER = "admin";
constexpr const char* PASSWORD = "s3cret-pass";
// The log is searched for this text and for PASSWORD, so neither may be a word the server could
// log for another reason.
constexpr const char* WRONG = "guess-0815";
constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";

// A new value needs a case in nameOf() and in signIn(), and an entry in WAYS, or the tests that
// loop over the ways pass it by.
enum class Way { page, httpDigest, rtspDigest, onvif };

const char* nameOf(Way way) {
    switch (way) {
        case Way::page:
            return "page login";
        case Way::httpDigest:
            return "HTTP Digest";
        case Way::rtspDigest:
            return "RTSP Digest";
        case Way::onvif:
            return "ONVIF";
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new Way is left out.
    return "?";
}

// The tests count wrong to learn how many guesses got as far as the password, so an answer that
// does not tell must not be reported as wrong.
enum class Result {
    accepted,
    wrong,      // checked and refused
    backedOff,  // refused without the password looked at (429, or ONVIF's reason)
    unclear,    // RTSP's 401, which says neither
    broken,     // no answer, or one of another kind
};

const char* nameOf(Result result) {
    switch (result) {
        case Result::accepted:
            return "accepted";
        case Result::wrong:
            return "wrong";
        case Result::backedOff:
            return "backed off";
        case Result::unclear:
            return "401";
        case Result::broken:
            return "broken";
    }
    return "?";
}

// GoogleTest finds this operator through the argument's namespace and prints a failed comparison
// by name instead of by number.
std::ostream& operator<<(std::ostream& out, Result result) {
    return out << nameOf(result);
}

// The parameters of the first Digest challenge in the headers.
std::map<std::string, std::string> firstChallenge(const std::string& headers) {
    std::map<std::string, std::string> fields;
    // Only the first match is used. Where MD5 is offered ahead of SHA-256 that is the MD5
    // challenge, which digestAuthorization() depends on, as it computes nothing else.
    const size_t at = headers.find("WWW-Authenticate: ");
    if (at == std::string::npos) return fields;
    // 18 is the length of the text searched for, so from stands at the scheme name. Without a line
    // end find gives npos, and substr then takes all the rest.
    const size_t from = at + 18;
    vzcamd::http::parseDigestHeader(headers.substr(from, headers.find("\r\n", from) - from),
                                    fields);
    return fields;
}

// The password goes only into the first hash and is never sent itself. method and uri must be
// those of the request that carries the header, since the server hashes its own view of them and
// compares.
std::string digestAuthorization(const std::map<std::string, std::string>& challenge,
                                const std::string& method, const std::string& uri,
                                const std::string& password, int count,
                                const std::string& user = USER) {
    // A field the challenge lacks becomes an empty string, so an empty map gives a header with
    // empty values and not an exception from at().
    const std::string realm = challenge.count("realm") ? challenge.at("realm") : "";
    const std::string nonce = challenge.count("nonce") ? challenge.at("nonce") : "";
    const std::string ha1 = digestHex(HashKind::md5, user + ":" + realm + ":" + password);
    const std::string ha2 = digestHex(HashKind::md5, method + ":" + uri);
    // Eight hex digits and the terminating zero: a count of 10 becomes 0000000a. The count has to
    // rise with each use of a nonce, because a server may take a repeated one for a replay.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", count);
    std::string header = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" +
                         nonce + "\", uri=\"" + uri + "\"";
    // The challenge picks the form of the response: with qop, the count and the client's nonce
    // enter the hash and must also stand in the header; without it, only the server's nonce joins
    // the two hashes.
    if (challenge.count("qop")) {
        const std::string cnonce = "c0ffee" + std::to_string(count);
        header +=
            ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\", response=\"" +
            digestHex(HashKind::md5, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) +
            "\"";
    } else {
        header += ", response=\"" + digestHex(HashKind::md5, ha1 + ":" + nonce + ":" + ha2) + "\"";
    }
    return header;
}

// One RTSP connection, kept for its nonce: gst-rtsp-server ties a nonce to
// the connection it was handed out on.
class RtspConnection {
  public:
    explicit RtspConnection(uint16_t port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            // With -1 the destructor does not close the descriptor again, and describe() returns
            // 0, which rtspDigest() reports as broken.
            fd_ = -1;
        }
    }
    ~RtspConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    // DESCRIBE with the headers; the status, 0 without an answer in time.
    int describe(const std::string& extra, std::string& headers) {
        // extra is either empty or whole header lines, each with its line break, because the empty
        // line that ends the request follows it directly.
        const std::string request = "DESCRIBE " + uri() +
                                    " RTSP/1.0\r\nCSeq: " + std::to_string(++sequence_) +
                                    "\r\nAccept: application/sdp\r\n" + extra + "\r\n";
        // MSG_NOSIGNAL makes sending on a connection the server has closed an error; without it
        // SIGPIPE could end the whole test program.
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
        return readAnswer(headers);
    }
    std::string uri() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live.mjpeg"; }

  private:
    int readAnswer(std::string& headers) {
        // One deadline covers the whole answer, so a server that sends it in small pieces does not
        // gain 10 s with each piece.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!readSome(deadline)) return 0;
        }
        // end + 2 keeps the line break of the last header, so a search for the end of a header
        // line succeeds there too.
        headers = buffer_.substr(0, end + 2);
        size_t length = 0;
        if (size_t at = headers.find("Content-Length: "); at != std::string::npos) {
            length = std::stoul(headers.substr(at + 16));
        }
        // The body starts at end + 4. It is read although nobody looks at it, since what stayed
        // behind would stand in front of the next answer's status line. Without a Content-Length
        // the length is 0 and the loop ends at once.
        while (buffer_.size() < end + 4 + length) {
            if (!readSome(deadline)) return 0;
        }
        // One recv may bring more than this answer, so exactly its bytes are removed and the rest
        // is kept for the next call.
        buffer_.erase(0, end + 4 + length);
        if (headers.compare(0, 9, "RTSP/1.0 ") != 0) return 0;
        return std::stoi(headers.substr(9, 3));
    }
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The time left is checked first because a negative timeout makes poll wait without end.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // 0 means that the server closed the connection, which counts as no answer just like an
        // error.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    uint16_t port_;
    int fd_ = -1;
    int sequence_ = 0;
    std::string buffer_;
};

// The server is started with port 0, so the system picks a free port and the log tells which. A
// result of 0 makes ready() false.
uint16_t rtspPortOf(const ServerProcess& server) {
    if (!server.waitForLog("RTSP listening on rtsp://", 10s)) return 0;
    const std::string log = server.log();
    const size_t at = log.find("rtsp://", log.find("RTSP listening on "));
    // Skipping the 7 characters of the scheme also skips its colon, so the next one stands before
    // the port. This holds for an IPv4 host, which has no colon of its own; stoi stops at the
    // first character after the digits.
    const size_t colon = log.find(':', at + 7);
    return static_cast<uint16_t>(std::stoi(log.substr(colon + 1)));
}

class SignInServer {
  public:
    SignInServer() {
        const auto users = dir_.path() / "users";
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before its mode changes and the server starts.
        std::ofstream(users) << USER << " " << PASSWORD << " Administrator\n";
        ::chmod(users.c_str(), 0600);
        server_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--http-listen", "127.0.0.1:0", "--rtsp-listen", "127.0.0.1:0",
                                     "--users", users.string()});
        rtspPort_ = rtspPortOf(*server_);
    }
    // The constructor reports a failed start only through ports of 0, so a test checks this before
    // it signs in.
    bool ready() const { return server_->httpPort() != 0 && rtspPort_ != 0; }
    const ServerProcess& server() const { return *server_; }

    // name: as each way carries it (JSON text, a Digest header's quoted
    // string, XML text).
    Result signIn(Way way, const std::string& password, const std::string& name = USER) {
        switch (way) {
            case Way::page:
                return page(password, name);
            case Way::httpDigest:
                return httpDigest(password, name);
            case Way::rtspDigest:
                return rtspDigest(password, name);
            case Way::onvif:
                return onvif(password, name);
        }
        return Result::broken;
    }

  private:
    Result page(const std::string& password, const std::string& name) {
        const HttpAnswer answer = httpRequest(
            server_->httpPort(), "POST", "/api/login", "Content-Type: application/json\r\n",
            "{\"user\":\"" + name + "\",\"password\":\"" + password + "\"}");
        return answer.status == 200   ? Result::accepted
               : answer.status == 401 ? Result::wrong
               : answer.status == 429 ? Result::backedOff
                                      : Result::broken;
    }

    Result httpDigest(const std::string& password, const std::string& name) {
        // Fetched once and then reused, so httpCount_ rises under a single nonce, from 00000001
        // on. If no challenge came, the map stays empty and the next attempt asks again.
        if (httpChallenge_.empty()) {
            const HttpAnswer first =
                httpRequest(server_->httpPort(), "GET", "/snapshot.jpg", "", "");
            httpChallenge_ = firstChallenge(first.headers);
        }
        const std::string authorization = digestAuthorization(
            httpChallenge_, "GET", "/snapshot.jpg", password, ++httpCount_, name);
        const HttpAnswer answer = httpRequest(server_->httpPort(), "GET", "/snapshot.jpg",
                                              "Authorization: " + authorization + "\r\n", "");
        return answer.status == 200   ? Result::accepted
               : answer.status == 401 ? Result::wrong
               : answer.status == 429 ? Result::backedOff
                                      : Result::broken;
    }

    Result rtspDigest(const std::string& password, const std::string& name) {
        // Connection and challenge are obtained together on first use and kept together, so each
        // nonce is answered on the connection it came from. The request without credentials has to
        // get a 401, as only that brings a challenge.
        if (!rtsp_) {
            rtsp_ = std::make_unique<RtspConnection>(rtspPort_);
            std::string headers;
            if (rtsp_->describe("", headers) != 401) return Result::broken;
            rtspChallenge_ = firstChallenge(headers);
        }
        std::string headers;
        const int status =
            rtsp_->describe("Authorization: " +
                                digestAuthorization(rtspChallenge_, "DESCRIBE", rtsp_->uri(),
                                                    password, ++rtspCount_, name) +
                                "\r\n",
                            headers);
        return status == 200 ? Result::accepted : status == 401 ? Result::unclear : Result::broken;
    }

    Result onvif(const std::string& password, const std::string& name) {
        const HttpAnswer answer = httpRequest(
            server_->httpPort(), "POST", "/onvif/device_service",
            "Content-Type: application/soap+xml\r\n",
            onvif_test::OnvifHarness::envelope(DEVICE, "GetDeviceInformation", "", name, password));
        // The status alone is not enough: the response element must be there too before the
        // sign-in counts as accepted.
        if (answer.status == 200 &&
            answer.body.find("GetDeviceInformationResponse") != std::string::npos) {
            return Result::accepted;
        }
        // The two refusals are told apart by their wording, not by status. If the server's wording
        // changes, they turn into broken here.
        if (answer.body.find("too many failed sign-ins") != std::string::npos)
            return Result::backedOff;
        if (answer.body.find("sign-in refused") != std::string::npos) return Result::wrong;
        return Result::broken;
    }

    // Declared before server_ and therefore destroyed after it, so the users file is there for as
    // long as the ServerProcess is.
    vz::test_support::TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
    uint16_t rtspPort_ = 0;
    std::map<std::string, std::string> httpChallenge_;
    int httpCount_ = 0;
    std::unique_ptr<RtspConnection> rtsp_;
    std::map<std::string, std::string> rtspChallenge_;
    int rtspCount_ = 0;
};

constexpr Way WAYS[] = {Way::page, Way::httpDigest, Way::rtspDigest, Way::onvif};

// Guessing on any one way, as fast as the server answers, ends in a back-off
// that every way keeps to, the right password included; few guesses are
// ever checked, and the log has one line of refusals and no password.
TEST(SignIn, GuessesOnAnyWayBackOffEveryWay) {
    constexpr int GUESSES = 40;
    for (Way guessed : WAYS) {
        SCOPED_TRACE(std::string("guessed on ") + nameOf(guessed));
        // A new server for each way, as the back-off left by one round would refuse the right
        // passwords that open the next. Those first sign-ins also fetch the Digest challenges and
        // open the RTSP connection before any back-off begins.
        SignInServer server;
        ASSERT_TRUE(server.ready());
        // Each way signs in before any guessing.
        for (Way way : WAYS)
            EXPECT_EQ(server.signIn(way, PASSWORD), Result::accepted) << nameOf(way);
        int checked = 0;
        for (int i = 0; i < GUESSES; ++i) {
            const Result result = server.signIn(guessed, WRONG);
            ASSERT_NE(result, Result::accepted);
            ASSERT_NE(result, Result::broken) << "guess " << i;
            if (result == Result::wrong) ++checked;
        }
        // RTSP's answers are unclear, so checked stays 0 there and the bound would hold without
        // showing anything.
        if (guessed != Way::rtspDigest) {
            EXPECT_LE(checked, 6) << "guesses checked";
        }
        for (Way way : WAYS) {
            const Result result = server.signIn(way, PASSWORD);
            // For the right password a 401 is proof enough on RTSP: the same password was accepted
            // before the guessing.
            const Result expected = way == Way::rtspDigest ? Result::unclear : Result::backedOff;
            EXPECT_EQ(result, expected)
                << "the right password on " << nameOf(way) << " was " << nameOf(result);
        }
        const std::string log = server.server().log();
        EXPECT_EQ(log.find(WRONG), std::string::npos) << "a password in the log";
        EXPECT_EQ(log.find(PASSWORD), std::string::npos) << "a password in the log";
        size_t lines = 0;
        for (size_t at = log.find("refused for "); at != std::string::npos;
             at = log.find("refused for ", at + 1)) {
            ++lines;
        }
        // The guesses and the right passwords after them come from the same loopback address, so
        // all four ways share one line.
        EXPECT_EQ(lines, 1u) << "refusal lines for one address within the interval\n" << log;
    }
}

// The log shows a hostile name escaped and cut, and its refusals once.
TEST(SignIn, TheLogShowsNamesEscapedAndCut) {
    SignInServer server;
    ASSERT_TRUE(server.ready());
    // The doubled backslashes put JSON escapes into the body, which the server decodes to a quote
    // and a real line feed. What follows the line feed looks like a log line of its own.
    const std::string name = "ev\\\"il\\nvzcamd: info: forged " + std::string(200, 'x');
    for (int i = 0; i < 12; ++i) {
        const HttpAnswer answer = httpRequest(
            server.server().httpPort(), "POST", "/api/login", "Content-Type: application/json\r\n",
            "{\"user\":\"" + name + "\",\"password\":\"" + WRONG + "\"}");
        // Both statuses are fine, since the back-off may set in partway through the twelve
        // attempts.
        ASSERT_TRUE(answer.status == 401 || answer.status == 429) << answer.status;
    }
    // The cut falls at 64 bytes of the name, counted before escaping: 5 for ev"il, 1 for the line
    // feed and 21 for the forged start leave room for 37 x.
    const std::string log = server.server().log();
    // 227 bytes: ev"il, the line feed, "vzcamd: info: forged " and 200 x.
    EXPECT_NE(log.find("ev\\\"il\\x0Avzcamd: info: forged " + std::string(37, 'x') +
                       "\u2026(227 bytes)\""),
              std::string::npos)
        << log;
    // The forged words may stand inside a line; the line feed in front makes this find them only
    // at the start of one.
    EXPECT_EQ(log.find("\nvzcamd: info: forged"), std::string::npos) << "a line forged in the log";
    EXPECT_EQ(log.find(std::string(38, 'x')), std::string::npos) << "the name is not cut";
    EXPECT_EQ(log.find(WRONG), std::string::npos) << "a password in the log";
}

// Every way in, with a name that carries a line break (or, in a header,
// where none can stand, a control byte) and then a forged line, and with a
// name of 250,000 characters: the log gets one line per event, the name
// escaped in it and cut with its length, never a line of the sender's.
TEST(SignIn, EveryWayLogsAHostileNameOnOneBoundedLine) {
    struct Case {
        Way way;
        std::string name;   // as the way carries it
        std::string shown;  // what the log must show of it
    };
    // It starts as the server's own lines do, so the check for that prefix below would let it
    // pass; a second check looks for this text at the start of a line.
    const std::string forged = "vzcamd: warn: forged";
    // Each name is encoded for its way: JSON's \n, XML's &#10; and a raw tab in a header each
    // reach the server as one control byte, shown as \x0A or \x09. The two bytes C3 A9 are valid
    // UTF-8 and stay as they are, next to a control byte that is escaped.
    const Case cases[] = {
        {Way::page, "ev\\nil" + forged, "\"ev\\x0Ail" + forged + "\""},
        {Way::onvif, "ev&#10;il" + forged, "\"ev\\x0Ail" + forged + "\""},
        {Way::onvif, "ev\xC3\xA9&#x7F;il" + forged, "\"ev\xC3\xA9\\x7Fil" + forged + "\""},
        // Not UTF-8: the parser's message quotes the bytes over two lines.
        {Way::onvif, "ev\xFF\n" + forged, "indicate encoding !\\x0ABytes: 0xFF"},
        {Way::httpDigest, "ev\til" + forged, "\"ev\\x09il" + forged + "\""},
        // gst-rtsp-server makes a tab a space; a quoted pair stays.
        {Way::rtspDigest, "ev\\\"il" + forged, "\"ev\\\"il" + forged + "\""},
        // Names that the ways read at all are cut, with their length.
        {Way::page, std::string(4000, 'y'), std::string(64, 'y') + "\u2026(4000 bytes)\""},
        {Way::onvif, std::string(4000, 'z'), std::string(64, 'z') + "\u2026(4000 bytes)\""},
    };
    // No shown text is expected for this one, as a way may turn the request down for its size
    // before it reads the name. Only the log's size and form are checked.
    const std::string longName(250000, 'y');
    SignInServer server;
    ASSERT_TRUE(server.ready());
    const size_t before = server.server().log().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.way));
        // Only acceptance is ruled out: the cases share one server, so a later one may be turned
        // down for its form, its password or the back-off the earlier ones caused.
        EXPECT_NE(server.signIn(c.way, WRONG, c.name), Result::accepted);
        EXPECT_TRUE(server.server().waitForLog(c.shown, 5s)) << server.server().log();
    }
    for (Way way : WAYS) {
        SCOPED_TRACE(nameOf(way));
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(server.signIn(way, WRONG, longName), Result::accepted);
    }
    const std::string log = server.server().log();
    // A single long name written in full would take 250,000 bytes and break this bound of 65,536,
    // and twelve such attempts were made.
    EXPECT_LT(log.size() - before, 64u * 1024) << "the log grew by more than the events";
    size_t lines = 0;
    for (size_t from = 0; from < log.size();) {
        size_t end = log.find('\n', from);
        // The last line may lack its line feed; from then becomes log.size() + 1 and the loop
        // ends.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        // rfind with position 0 looks only at the start of the line, so 0 means that the line
        // begins with the text.
        EXPECT_EQ(line.rfind("vzcamd: ", 0), 0u) << "not a line of the server's: " << line;
        EXPECT_NE(line.rfind(forged, 0), 0u) << "a line forged in the log";
        EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
        ++lines;
        from = end + 1;
    }
    // An empty log would pass the loop without one check.
    EXPECT_GT(lines, 0u);
}

// The back-off ends by itself: once the Retry-After has passed, the right
// password signs in again.
TEST(SignIn, TheBackOffEndsByItself) {
    SignInServer server;
    ASSERT_TRUE(server.ready());
    Result result = Result::wrong;
    // Stops at the first refusal, so few failures are counted and the wait stays short enough for
    // the bound of 10 s below.
    for (int i = 0; i < 20 && result != Result::backedOff; ++i)
        result = server.signIn(Way::httpDigest, WRONG);
    ASSERT_EQ(result, Result::backedOff);
    // Sent directly because signIn() returns no headers, and the Retry-After is needed. It goes
    // through the page login although the guesses came by HTTP Digest, so the wait is read from
    // another way than the one that caused it.
    const HttpAnswer refused = httpRequest(
        server.server().httpPort(), "POST", "/api/login", "Content-Type: application/json\r\n",
        "{\"user\":\"admin\",\"password\":\"" + std::string(PASSWORD) + "\"}");
    ASSERT_EQ(refused.status, 429);
    const size_t at = refused.headers.find("Retry-After: ");
    ASSERT_NE(at, std::string::npos);
    const int wait = std::stoi(refused.headers.substr(at + 13));
    ASSERT_GT(wait, 0);
    ASSERT_LE(wait, 10);
    // The extra 200 ms keep the first attempt clear of the exact end of the wait.
    std::this_thread::sleep_for(std::chrono::seconds(wait) + 200ms);
    for (Way way : WAYS) EXPECT_EQ(server.signIn(way, PASSWORD), Result::accepted) << nameOf(way);
}

// Clients that answer only the first challenge sign in: it is MD5, which
// every client knows, and SHA-256 is still offered after it.
TEST(SignIn, CommonDigestClientsSignIn) {
    SignInServer server;
    ASSERT_TRUE(server.ready());
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.server().httpPort()) + "/snapshot.jpg";
    const HttpAnswer challenge =
        httpRequest(server.server().httpPort(), "GET", "/snapshot.jpg", "", "");
    ASSERT_EQ(challenge.status, 401);
    const size_t md5 = challenge.headers.find("algorithm=MD5");
    const size_t sha256 = challenge.headers.find("algorithm=SHA-256");
    EXPECT_NE(md5, std::string::npos);
    EXPECT_NE(sha256, std::string::npos);
    // A missing SHA-256 would give npos, which is larger than any position, so this comparison
    // alone would pass; hence the separate checks for presence.
    EXPECT_LT(md5, sha256) << challenge.headers;
    // The script prints the length only if the body starts with the JPEG marker FF D8. Otherwise
    // it prints words, which atoi below turns into 0, and the check fails.
    const std::string python =
        "import sys, urllib.request\n"
        "m = urllib.request.HTTPPasswordMgrWithDefaultRealm()\n"
        "m.add_password(None, sys.argv[1], sys.argv[2], sys.argv[3])\n"
        "h = urllib.request.HTTPDigestAuthHandler(m)\n"
        "body = urllib.request.build_opener(h).open(sys.argv[1], timeout=10).read()\n"
        "print(len(body) if body[:2] == b'\\xff\\xd8' else 'not a JPEG')\n";
    struct Client {
        const char* name;
        std::vector<std::string> argv;
    } clients[] = {
        {"curl --digest",
         {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u",
          std::string(USER) + ":" + PASSWORD, url}},
        {"Python's urllib", {"python3", "-c", python, url, USER, PASSWORD}},
    };
    for (const Client& client : clients) {
        const auto run = vz::test_support::runToCompletion(client.argv, {}, "", 20s);
        EXPECT_EQ(run.exitStatus, 0) << client.name << ": " << run.err;
        // curl exits with 0 on a 401 as well, so its exit status does not show a sign-in. The body
        // goes to /dev/null and -w prints the status, which leaves 200 as the whole output.
        if (client.argv[0] == "curl") {
            EXPECT_EQ(run.out, "200") << client.name;
        } else {
            EXPECT_GT(std::atoi(run.out.c_str()), 0) << client.name << ": " << run.out << run.err;
        }
    }
}

}  // namespace
