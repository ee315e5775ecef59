// The real video clients the tests drive (Debian's ffprobe and
// gst-launch-1.0), and what each reports of a stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/server_process.h"

namespace vzcamd_test {

// What a client read of a stream's first video track.
struct StreamReport {
    bool read = false;  // the client got as far as the track's caps
    std::string codec;  // ffprobe's codec name; empty for gst-launch
    int width = 0;
    int height = 0;
    std::string frameRate;  // "15/1"
    std::string output;     // all the client wrote, for failure messages
};

// Whether the program is on the PATH.
bool haveProgram(const std::string& name);

// The RTSP base "rtsp://127.0.0.1:PORT" from the server's log, empty when
// the server did not report one in time.
std::string rtspBase(const ServerProcess& server);

// ffprobe on an rtsp:// URL over "tcp" or "udp", or on an http:// URL
// (transport empty).
StreamReport ffprobeStream(const std::string& url, const std::string& transport,
                           std::chrono::milliseconds limit = 30s);

// gst-launch-1.0 rtspsrc protocols=TRANSPORT, depayloaded and parsed into a
// fakesink that takes a few buffers; the caps at the sink.
StreamReport gstLaunchRtsp(const std::string& url, const std::string& transport, bool mjpeg,
                           std::chrono::milliseconds limit = 30s);

// The port of an RTSP base "rtsp://127.0.0.1:PORT".
uint16_t rtspPort(const std::string& base);

struct RtspReply {
    int status = 0;  // 0: no reply (closed, refused, or none in time)
    std::string headers;
    std::string body;
};

std::string headerOf(const std::string& headers, const std::string& name);

// One packet of an interleaved channel ("$", channel, length, data).
struct InterleavedPacket {
    uint8_t channel = 0;
    std::string data;
};

// One RTSP client of the tests' own on a socket, for what the real clients
// never do (stop reading, vanish without a TEARDOWN) and for many viewers
// that must not wait on each other: requests in order, a reply read for
// each, each read waiting at most 10 s.
class RawRtspClient {
  public:
    // receiveBuffer: SO_RCVBUF set before connecting, 0 for the default.
    explicit RawRtspClient(uint16_t port, int receiveBuffer = 0);
    ~RawRtspClient();
    RawRtspClient(const RawRtspClient&) = delete;
    RawRtspClient& operator=(const RawRtspClient&) = delete;

    int fd() const { return fd_; }
    RtspReply request(const std::string& method, const std::string& url,
                      const std::string& headers = {});
    // The next interleaved packet, those that came before a reply first;
    // none when the connection closed, nothing came in time, or RTSP text
    // came instead.
    std::optional<InterleavedPacket> nextPacket();
    // Closes the socket, without a TEARDOWN.
    void vanish();

  private:
    bool fill();
    bool takePacket();
    RtspReply readReply();

    int fd_;
    int sequence_ = 0;
    std::string pending_;
    std::deque<InterleavedPacket> packets_;
};

// The URL SETUP names for the first medium of a DESCRIBE reply.
std::string setupUrl(const RtspReply& described, const std::string& url);

// OPTIONS, DESCRIBE, SETUP over interleaved TCP and PLAY; what failed, or
// empty once the stream plays.
std::string playOverTcp(RawRtspClient& client, const std::string& url);

struct HttpAnswer {
    int status = 0;
    std::string headers;
    std::string body;
};

// curl GET on the loopback port, with Digest sign-in when credentials
// (NAME:PASSWORD) are given.
HttpAnswer curlGet(uint16_t port, const std::string& path, const std::string& credentials = {});

// A JPEG decoded by TurboJPEG to RGB; empty on a failure.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};
Picture decodeJpeg(const std::string& jpeg);

}  // namespace vzcamd_test
