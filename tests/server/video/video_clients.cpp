#include "tests/server/video/video_clients.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/support/loopback.h"

namespace vzcamd_test {

namespace {

using vz::test_support::runToCompletion;

std::string fieldOf(const std::string& text, const std::string& name) {
    const std::string key = name + "=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    const size_t end = text.find_first_of("|\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A number after "name=(int)" in GStreamer's caps text.
int capsInt(const std::string& caps, const std::string& name) {
    const std::string key = name + "=(int)";
    const size_t at = caps.find(key);
    return at == std::string::npos ? 0 : std::atoi(caps.c_str() + at + key.size());
}

std::string capsFraction(const std::string& caps, const std::string& name) {
    const std::string key = name + "=(fraction)";
    const size_t at = caps.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return caps.substr(start, caps.find_first_of(",\n ", start) - start);
}

}  // namespace

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

uint16_t rtspPort(const std::string& base) {
    return static_cast<uint16_t>(std::atoi(base.c_str() + base.rfind(':') + 1));
}

std::string headerOf(const std::string& headers, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = headers.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return headers.substr(start, headers.find("\r\n", start) - start);
}

RawRtspClient::RawRtspClient(uint16_t port, int receiveBuffer)
    : fd_(vz::test_support::connectLoopback(port, receiveBuffer)) {
    // The replies come at once or not at all; a dead server fails the test
    // instead of hanging it.
    timeval limit{10, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawRtspClient::~RawRtspClient() {
    vanish();
}

void RawRtspClient::vanish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

RtspReply RawRtspClient::request(const std::string& method, const std::string& url,
                                 const std::string& headers) {
    std::ostringstream text;
    text << method << " " << url << " RTSP/1.0\r\nCSeq: " << ++sequence_
         << "\r\nUser-Agent: raw-viewer\r\n"
         << headers << "\r\n";
    const std::string out = text.str();
    if (fd_ < 0 ||
        ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return {};
    return readReply();
}

bool RawRtspClient::fill() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
}

// The packet at the front of what was read, once it is there in full.
bool RawRtspClient::takePacket() {
    while (pending_.size() < 4) {
        if (!fill()) return false;
    }
    const size_t length = static_cast<size_t>(static_cast<uint8_t>(pending_[2])) << 8 |
                          static_cast<uint8_t>(pending_[3]);
    while (pending_.size() < 4 + length) {
        if (!fill()) return false;
    }
    packets_.push_back({static_cast<uint8_t>(pending_[1]), pending_.substr(4, length)});
    pending_.erase(0, 4 + length);
    return true;
}

std::optional<InterleavedPacket> RawRtspClient::nextPacket() {
    if (packets_.empty()) {
        if (pending_.empty() && !fill()) return std::nullopt;
        if (pending_[0] != '$' || !takePacket()) return std::nullopt;
    }
    InterleavedPacket packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

RtspReply RawRtspClient::readReply() {
    // A viewer's first data may come before the answer to its PLAY when the
    // stream already plays for others; it is kept, not read as the reply.
    for (;;) {
        if (pending_.empty() && !fill()) return {};
        if (pending_[0] != '$') break;
        if (!takePacket()) return {};
    }
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return {};
    }
    RtspReply reply;
    reply.headers = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    const size_t length =
        std::strtoul(headerOf(reply.headers, "Content-Length").c_str(), nullptr, 10);
    while (pending_.size() < length) {
        if (!fill()) return {};
    }
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
    if (reply.headers.starts_with("RTSP/1.0 ")) reply.status = std::atoi(reply.headers.c_str() + 9);
    return reply;
}

// The URL SETUP names for the first medium of a DESCRIBE reply.
std::string setupUrl(const RtspReply& described, const std::string& url) {
    const size_t medium = described.body.find("m=video");
    const size_t at = described.body.find("a=control:", medium);
    if (medium == std::string::npos || at == std::string::npos) return {};
    const size_t start = at + 10;
    std::string control =
        described.body.substr(start, described.body.find_first_of("\r\n", start) - start);
    if (control.starts_with("rtsp://")) return control;
    std::string base = headerOf(described.headers, "Content-Base");
    if (base.empty()) base = url + "/";
    if (!base.ends_with("/")) base += "/";
    return base + control;
}

// OPTIONS, DESCRIBE, SETUP over interleaved TCP and PLAY; what failed, or
// empty once the stream plays.
std::string playOverTcp(RawRtspClient& client, const std::string& url) {
    if (client.request("OPTIONS", url).status != 200) return "OPTIONS failed";
    const RtspReply described = client.request("DESCRIBE", url, "Accept: application/sdp\r\n");
    if (described.status != 200) return "DESCRIBE failed: " + described.headers;
    const std::string track = setupUrl(described, url);
    if (track.empty()) return "no control URL in " + described.body;
    const RtspReply setUp =
        client.request("SETUP", track, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    if (setUp.status != 200) return "SETUP failed: " + setUp.headers;
    const std::string session = headerOf(setUp.headers, "Session");
    const RtspReply played = client.request(
        "PLAY", url, "Session: " + session.substr(0, session.find(';')) + "\r\nRange: npt=0-\r\n");
    if (played.status != 200) return "PLAY failed: " + played.headers;
    return {};
}

std::string rtspBase(const ServerProcess& server) {
    if (!server.waitForLog("RTSP listening on ", 10s)) return {};
    const std::string log = server.log();
    const size_t at = log.find("rtsp://", log.find("RTSP listening on "));
    return log.substr(at, log.find(' ', at) - at);
}

namespace {

std::vector<std::string> ffprobeArgv(const std::string& url, const std::string& transport) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
    if (!transport.empty()) {
        argv.insert(argv.end(), {"-rtsp_transport", transport});
    }
    argv.insert(argv.end(), {"-show_entries", "stream=codec_name,width,height,r_frame_rate", "-of",
                             "compact", url});
    return argv;
}

StreamReport ffprobeReport(const vz::test_support::RunResult& run) {
    StreamReport report;
    report.output = run.out + run.err;
    if (run.exitStatus != 0 || run.out.find("stream|") == std::string::npos) return report;
    report.read = true;
    report.codec = fieldOf(run.out, "codec_name");
    report.width = std::atoi(fieldOf(run.out, "width").c_str());
    report.height = std::atoi(fieldOf(run.out, "height").c_str());
    report.frameRate = fieldOf(run.out, "r_frame_rate");
    return report;
}

}  // namespace

StreamReport ffprobeStream(const std::string& url, const std::string& transport,
                           std::chrono::milliseconds limit) {
    return ffprobeReport(runToCompletion(ffprobeArgv(url, transport), {}, "", limit));
}

namespace {

StreamReport gstLaunchOnce(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    const auto run = runToCompletion(argv, {}, "", limit);
    StreamReport report;
    report.output = run.out + run.err;
    // The exit status is not the test: rtspsrc at times fails its own
    // PAUSE after the server has answered its TEARDOWN and closed.
    const size_t at = run.out.find("GstFakeSink:fakesink0.GstPad:sink: caps = ");
    if (at == std::string::npos) return report;
    const std::string caps = run.out.substr(at, run.out.find('\n', at) - at);
    report.read = true;
    report.width = capsInt(caps, "width");
    report.height = capsInt(caps, "height");
    report.frameRate = capsFraction(caps, "framerate");
    return report;
}

}  // namespace

StreamReport gstLaunchRtsp(const std::string& url, const std::string& transport, bool mjpeg,
                           std::chrono::milliseconds limit) {
    // The parsers put the size and the rate into the caps; -v prints the
    // caps each pad settles on.
    const std::string decode = mjpeg ? "rtpjpegdepay ! jpegparse" : "rtph264depay ! h264parse";
    std::vector<std::string> argv = {"gst-launch-1.0",         "-v", "rtspsrc", "location=" + url,
                                     "protocols=" + transport, "!"};
    std::stringstream words(decode + " ! fakesink num-buffers=5");
    for (std::string word; words >> word;) argv.push_back(word);
    StreamReport report = gstLaunchOnce(argv, limit);
    // On a loaded machine rtspsrc over UDP now and then ends its session
    // before the first packet reaches it (about one run in forty here, the
    // server's log showing a normal PLAY, PAUSE, TEARDOWN); a second run
    // tells that from a server that sends nothing.
    if (!report.read && transport == "udp") {
        const std::string first = report.output;
        report = gstLaunchOnce(argv, limit);
        report.output = first + "\n(second run)\n" + report.output;
    }
    return report;
}

// The body through a file.
HttpAnswer curlGet(uint16_t port, const std::string& path, const std::string& credentials) {
    TempDir dir;
    const std::string bodyFile = (dir.path() / "body").string();
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-D",
                                     "-",    "-o", bodyFile,     "-w", "\n%{http_code}"};
    if (!credentials.empty()) argv.insert(argv.end(), {"--digest", "-u", credentials});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    const auto run = runToCompletion(argv, {}, "", 30s);
    HttpAnswer answer;
    const size_t last = run.out.rfind('\n');
    if (last == std::string::npos) return answer;
    answer.status = std::atoi(run.out.c_str() + last + 1);
    answer.headers = run.out.substr(0, last);
    std::ifstream in(bodyFile, std::ios::binary);
    answer.body.assign(std::istreambuf_iterator<char>(in), {});
    return answer;
}

Picture decodeJpeg(const std::string& jpeg) {
    Picture picture;
    tjhandle decompressor = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(decompressor, bytes, jpeg.size(), &picture.width, &picture.height,
                            &subsampling, &colorspace) == 0) {
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        if (tjDecompress2(decompressor, bytes, jpeg.size(), picture.rgb.data(), picture.width, 0,
                          picture.height, TJPF_RGB, 0) != 0) {
            picture.rgb.clear();
        }
    }
    tjDestroy(decompressor);
    return picture;
}

}  // namespace vzcamd_test
