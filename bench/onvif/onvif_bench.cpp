// The ONVIF services of the built vzcamd, each figure beside a baseline
// from the same run:
//   - a GetStatus round trip on one keep-alive connection, unsigned (a
//     server without users) and signed (a UsernameToken per request), beside
//     a raw HTTP keep-alive echo in this process that takes a request of the
//     same size and answers with as many bytes;
//   - the time from a ContinuousMove sent to the first drive packet at a
//     simulated VISCA head at 9600 baud on a pseudo-terminal, beside the line
//     time of one packet exchange (an inquiry and its reply).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/latency_counters.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using vz::test_support::ChildProcess;
using vz::test_support::connectLoopback;
using namespace std::chrono_literals;
// Requests in each timed pass; roundTripUs divides by it, and getStatusAgainstEcho multiplies by
// it to get the pass's total time back.
constexpr int ROUNDS = 2000;
// Goes both into the server's users file and into the digest of each token, so the two sides agree
// only while they share this constant.
constexpr const char* PASSWORD = "bench-secret";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Each started group of 3 bytes becomes 4 characters: a 20-byte SHA-1 digest gives 28, a 16-byte
// nonce 24. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator,
// so the size needs no extra byte.
std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return text;
}

// Builds a WS-Security password digest: the SHA-1 of nonce, creation time and password, sent with
// the nonce and time so that the server can compute it again. Each call draws a new nonce, so no
// request repeats an earlier token.
std::string tokenHeader() {
    static unsigned counter = 0;
    std::string nonce(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 16);
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char created[40];
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%S", &parts);
    // The fraction runs from .100 to .999 and then starts over, which keeps it at three digits and
    // every signed request at the same length.
    const std::string when =
        std::string(created) + "." + std::to_string(100 + counter++ % 900) + "Z";
    // The digest covers the raw nonce bytes, not their base64 form, and exactly the time string
    // that is sent in Created.
    const std::string text = nonce + when + PASSWORD;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    return "<s:Header><Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><UsernameToken><Username>op</Username>"
           "<Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           base64(std::string(reinterpret_cast<char*>(digest), length)) + "</Password><Nonce>" +
           base64(nonce) +
           "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
           when + "</Created></UsernameToken></Security></s:Header>";
}

// The token is made in here, so a caller that times this call also times the signing.
// Content-Length counts the envelope alone, without the HTTP headers.
std::string soapRequest(const std::string& operation, const std::string& content, bool sign) {
    const std::string body =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
        (sign ? tokenHeader() : std::string()) + "<s:Body><" + operation +
        " xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>prof0</ProfileToken>" +
        content + "</" + operation + "></s:Body></s:Envelope>";
    return "POST /onvif/ptz_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/soap+xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one HTTP message (headers and Content-Length body); its size, or 0.
size_t readMessage(int fd, std::string& buffer) {
    // Bytes past the end of a message stay in the caller's buffer for the next call, so one buffer
    // must serve one connection throughout.
    while (true) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The search may run on into the body, or find nothing and give npos; both fail the
            // `at < end` test and count as no body. The 16 skips the header's name, colon and
            // space.
            const size_t at = buffer.find("Content-Length: ");
            const size_t length =
                at < end ? std::strtoul(buffer.c_str() + at + 16, nullptr, 10) : 0;
            // With the headers ending at 100 and a 50-byte body, the message is complete at 154
            // bytes.
            if (buffer.size() >= end + 4 + length) {
                const size_t total = end + 4 + length;
                buffer.erase(0, total);
                return total;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // Ten seconds without data, an error or a connection closed by the peer all come back as
        // 0.
        if (::poll(&p, 1, 10000) <= 0) return 0;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// A partial send counts as failure and the rest is not retried. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE that would end the benchmark.
bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// A raw HTTP keep-alive server on one connection: each request answered
// with a reply of the given size.
class EchoServer {
  public:
    explicit EchoServer(size_t replySize) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        // Binding to port 0 let the kernel choose a free port; this reads back which one.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
            "Content-Length: ";
        // "0000" holds the place of the length, so the header's full size is known before the
        // body's size is worked out.
        std::string reply = head + "0000\r\n\r\n";
        const size_t body = replySize > reply.size() ? replySize - reply.size() : 0;
        // Padding the length to four characters keeps the total exact: the header takes 77 bytes,
        // so a 1000-byte reply gets a body of 923, written as "923 ". The body must stay within
        // four digits.
        reply_ = head + std::to_string(body) + std::string(4 - std::to_string(body).size(), ' ') +
                 "\r\n\r\n" + std::string(body, 'x');
        // Started last, because serve() reads the listener and the reply set up above.
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown releases an accept() that is still waiting. If a client did connect, it should
    // have closed its end first, or join() waits until readMessage gives up.
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    // Serves a single client until a read or a send fails, then lets the thread end.
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string buffer;
        while (readMessage(fd, buffer) > 0 && sendAll(fd, reply_)) {
        }
        ::close(fd);
    }
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string reply_;
    std::thread thread_;
};

// The built vzcamd with its HTTP server on a free loopback port.
class OnvifServer {
  public:
    OnvifServer(const std::string& camera, bool withUsers) {
        std::vector<std::string> argv = {vz::test_support::vzcamdPath(),
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--camera",
                                         camera,
                                         "--http-listen",
                                         "127.0.0.1:0",
                                         "--log-level",
                                         "error"};
        if (withUsers) {
            // Written inside the profile directory; the temporary stream closes at the end of its
            // statement, so the file is complete before the server starts.
            const std::string users = profile_.file("users");
            std::ofstream(users) << "op " << PASSWORD << " Operator\n";
            ::chmod(users.c_str(), 0600);
            argv.push_back("--users");
            argv.push_back(users);
        }
        child_ = ChildProcess::spawn(
            argv, {.environment = {{"VZCAM_PROFILE_DIR", profile_.path().string()}},
                   .output = vz::test_support::Stream::Pipe});
        // The first line of output is read and dropped; the HTTP address is expected on the
        // second.
        child_.readLine(20s);
        const std::string line = child_.readLine(20s).value_or("");
        const size_t colon = line.rfind(':');
        if (line.rfind("http ", 0) == 0 && colon != std::string::npos) {
            port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
        }
    }
    ~OnvifServer() { child_.terminate(5s); }
    uint16_t port() const { return port_; }

  private:
    // Declared before the child, so it is destroyed after it and the directory outlasts the
    // process.
    vz::test_support::TempDir profile_;
    ChildProcess child_;
    uint16_t port_ = 0;
};

// Microseconds per round trip of the request on one connection.
double roundTripUs(uint16_t port, const std::function<std::string()>& request, size_t& replySize) {
    // Connecting stays outside the timed span. A result of 0 means that the connection or one of
    // the exchanges failed.
    const int fd = connectLoopback(port);
    if (fd < 0) return 0;
    std::string buffer;
    const auto start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        // The request is built inside the timed loop, so the cost of a signature is part of each
        // round trip.
        if (!sendAll(fd, request()) || (replySize = readMessage(fd, buffer)) == 0) {
            ::close(fd);
            return 0;
        }
    }
    const double us = seconds(Clock::now() - start) * 1e6 / ROUNDS;
    ::close(fd);
    return us;
}

// The vzcamd passes come first because the echo server needs the size of their last reply to
// answer with as many bytes.
void getStatusAgainstEcho(benchmark::State& state, bool signedRequests) {
    for (auto _ : state) {
        OnvifServer server("sim", signedRequests);
        if (server.port() == 0) {
            state.SkipWithError("no vzcamd HTTP port");
            return;
        }
        auto request = [&] { return soapRequest("GetStatus", "", signedRequests); };
        size_t replySize = 0;
        roundTripUs(server.port(), request, replySize);  // warm-up, and the reply's size
        const double onvifUs = roundTripUs(server.port(), request, replySize);
        EchoServer echo(replySize);
        size_t echoSize = 0;
        // Built once and sent again each round, so the baseline carries no cost for building or
        // signing.
        const std::string fixed = request();
        const double echoUs = roundTripUs(
            echo.port(), [&] { return fixed; }, echoSize);
        // Only the measured vzcamd pass is reported as time: 200 us a trip over 2000 rounds gives
        // 0.4 s.
        state.SetIterationTime(
            seconds(std::chrono::microseconds(static_cast<int64_t>(onvifUs * ROUNDS))));
        state.counters["request_bytes"] = static_cast<double>(fixed.size());
        state.counters["reply_bytes"] = static_cast<double>(replySize);
        state.counters["getstatus_us"] = onvifUs;
        state.counters["echo_us"] = echoUs;
        state.counters["ratio"] = echoUs > 0 ? onvifUs / echoUs : 0;
    }
}

void BM_GetStatusUnsignedAgainstEcho(benchmark::State& state) {
    getStatusAgainstEcho(state, false);
}
// One iteration is enough since the body averages its own rounds, and manual time keeps the
// server's start out of the result.
BENCHMARK(BM_GetStatusUnsignedAgainstEcho)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_GetStatusSignedAgainstEcho(benchmark::State& state) {
    getStatusAgainstEcho(state, true);
}
BENCHMARK(BM_GetStatusSignedAgainstEcho)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The VISCA pan-tilt drive command: 8x 01 06 01 ...
bool isDrive(const std::string& bytes) {
    // The first byte, which carries the address, is not compared. A stop is a drive command with
    // the same prefix, so it matches too.
    return bytes.size() >= 4 && bytes[1] == 0x01 && bytes[2] == 0x06 && bytes[3] == 0x01;
}

void BM_ContinuousMoveToTheLink(benchmark::State& state) {
    constexpr int MOVES = 20;
    constexpr int BAUD = 9600;
    for (auto _ : state) {
        vz::test_support::PtyViscaHead head;
        OnvifServer server(head.setting(), true);
        const int fd = server.port() != 0 ? connectLoopback(server.port()) : -1;
        if (!head.ready() || fd < 0) {
            state.SkipWithError("no head or server");
            return;
        }
        std::this_thread::sleep_for(1s);
        std::vector<double> latenciesMs;
        std::string buffer;
        const auto start = Clock::now();
        for (int i = 0; i < MOVES; ++i) {
            // Marked before sending, so that earlier packets are passed over and a quick drive
            // packet is not missed.
            const size_t mark = head.transcript().size();
            const std::string x = i % 2 == 0 ? "0.5" : "-0.5";
            // Taken before the request is built, so the latency includes signing it.
            const auto asked = Clock::now();
            sendAll(fd, soapRequest("ContinuousMove",
                                    "<Velocity><tt:PanTilt x=\"" + x +
                                        "\" y=\"0\"/></Velocity>"
                                        "<Timeout>PT0.3S</Timeout>",
                                    true));
            const auto reached = head.firstHostPacketAfter(mark, isDrive, 5s);
            // A move not seen within 5 s adds no latency, and moves_seen then falls below 20.
            if (reached) latenciesMs.push_back(seconds(*reached - asked) * 1000);
            // The reply is read only after the packet is timed, and must be taken off the
            // connection before the next move.
            readMessage(fd, buffer);
            // Pauses vary from 400 to 469 ms (i = 5 gives 465, i = 6 gives 408), longer than the
            // 0.3 s Timeout, so a move has run out before the next mark.
            std::this_thread::sleep_for(std::chrono::milliseconds(400 + 13 * i % 70));
        }
        ::close(fd);
        state.SetIterationTime(seconds(Clock::now() - start));
        // The 16 bytes are a 5-byte pan-tilt inquiry and its 11-byte reply.
        vz::bench::reportLatenciesOverPacket(state, std::move(latenciesMs),
                                             seconds(vz::sim::lineTime(16, BAUD)) * 1000,
                                             "moves_seen");
    }
}
BENCHMARK(BM_ContinuousMoveToTheLink)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
