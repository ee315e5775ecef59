/*
 * Talks RTSP and HTTP to a server on the loopback address and picks out of the answers the few
 * values the demonstration needs. A connection gathers received bytes in one buffer; readReply and
 * the packet loop take replies and packets off its front, so each must remove exactly what it has
 * used. DESCRIBE yields the track URL for SETUP, and SETUP yields the session for PLAY and
 * TEARDOWN. After PLAY the same socket carries packets and replies mixed.
 */
#include "vzcam/demo_live.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "vzcam/camera_call.h"

namespace vzcam_cli {
namespace {

// Every read waits at most this long: a server that stops answering fails
// the step instead of hanging the demo.
constexpr int READ_SECONDS = 10;

// Owns one connected socket and the bytes received but not yet used. TCP keeps no message borders,
// so one read may bring half a reply, or a reply with packets behind it; the surplus stays in
// pending_ for the next reader. Copying is deleted because two owners would close the same
// descriptor.
class LoopbackConnection {
  public:
    explicit LoopbackConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) throw ToolFailure("no socket for 127.0.0.1:" + std::to_string(port));
        timeval limit{READ_SECONDS, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor that throws never has its destructor run, so the socket is closed here by
        // hand.
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw ToolFailure("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~LoopbackConnection() { ::close(fd_); }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    void send(const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            // send may take only part of the text, so the loop goes on from the count already
            // sent. MSG_NOSIGNAL turns a write to a closed peer into an error return; without it
            // SIGPIPE would end the program.
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw ToolFailure("the server closed the connection");
            sent += static_cast<size_t>(n);
        }
    }

    // At least count bytes in pending(), or a failure.
    void need(size_t count) {
        while (pending_.size() < count) {
            if (!fill()) throw ToolFailure("the server sent nothing more");
        }
    }
    bool fill() {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    std::string& pending() { return pending_; }

  private:
    int fd_;
    std::string pending_;
};

// The line break at the head of the key ties the name to the start of a line, so "Length" does not
// match inside "Content-Length". Upper and lower case must agree, and a missing header gives an
// empty string.
std::string headerValue(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// Interleaved packets ahead of a reply are passed over: the server may
// start a viewer's stream before it answers the PLAY.
Reply readReply(LoopbackConnection& connection) {
    std::string& pending = connection.pending();
    for (;;) {
        connection.need(1);
        if (pending[0] != '$') break;
        connection.need(4);
        // The length is two bytes, high byte first: 0x05 0x78 is 5 * 256 + 120 = 1400, so 1404
        // bytes go, with the four-byte prefix. The casts to uint8_t keep a byte above 0x7F from
        // turning negative where char is signed.
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(pending[2])) << 8 |
                              static_cast<uint8_t>(pending[3]);
        connection.need(4 + length);
        pending.erase(0, 4 + length);
    }
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!connection.fill()) throw ToolFailure("the server's answer ended early");
    }
    Reply reply;
    reply.head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    // Without a Content-Length the empty string converts to 0 and the body stays empty. Cutting by
    // length leaves a packet right behind the body in the buffer.
    const size_t length =
        std::strtoul(headerValue(reply.head, "Content-Length").c_str(), nullptr, 10);
    connection.need(length);
    reply.body = pending.substr(0, length);
    pending.erase(0, length);
    const size_t space = reply.head.find(' ');
    if (space != std::string::npos) reply.status = std::atoi(reply.head.c_str() + space + 1);
    return reply;
}

// sequence is raised before use, so a counter starting at 0 sends CSeq 1 first. headers must be
// empty or whole lines that each end in a line break, since the break added here makes the blank
// line that closes the request.
Reply rtspRequest(LoopbackConnection& connection, int& sequence, const std::string& method,
                  const std::string& url, const std::string& headers) {
    connection.send(method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++sequence) +
                    "\r\nUser-Agent: vzcam demo\r\n" + headers + "\r\n");
    Reply reply = readReply(connection);
    if (reply.status != 200) {
        throw ToolFailure("RTSP " + method + " " + url + " answered " +
                          reply.head.substr(0, reply.head.find("\r\n")));
    }
    return reply;
}

// SETUP's URL: the first video medium's control attribute, resolved
// against the content base.
std::string trackUrl(const Reply& described, const std::string& url) {
    const size_t medium = described.body.find("m=video");
    // A control attribute for the whole session may stand before the media, so the search starts
    // at the video line. With no such line, searching from npos finds nothing either.
    const size_t at = described.body.find("a=control:", medium);
    if (medium == std::string::npos || at == std::string::npos)
        throw ToolFailure("the stream's description names no video track");
    const size_t start = at + 10;
    const std::string control =
        described.body.substr(start, described.body.find_first_of("\r\n", start) - start);
    if (control.rfind("rtsp://", 0) == 0) return control;
    std::string base = headerValue(described.head, "Content-Base");
    if (base.empty()) base = url;
    if (base.back() != '/') base += '/';
    return base + control;
}

// The text of the first attribute name="..." after marker.
std::string attributeAfter(const std::string& text, const std::string& marker,
                           const std::string& name) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    const std::string key = name + "=\"";
    const size_t value = text.find(key, at);
    if (value == std::string::npos) return {};
    const size_t start = value + key.size();
    return text.substr(start, text.find('"', start) - start);
}

std::string elementText(const std::string& text, const std::string& localName) {
    const size_t open = text.find(":" + localName + ">");
    if (open == std::string::npos) return {};
    const size_t start = open + localName.size() + 2;
    return text.substr(start, text.find('<', start) - start);
}

}  // namespace

std::string awaitLogText(const std::string& path, const std::string& marker,
                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Opened anew on each round, so a file that did not exist yet or has grown since is picked
        // up. The deadline is checked after reading, so even a limit of zero gets one look.
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) return line.substr(at + marker.size());
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw ToolFailure("no \"" + marker + "\" in " + path);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

RtspFrame readOneRtspFrame(uint16_t port, const std::string& url) {
    LoopbackConnection connection(port);
    int sequence = 0;
    const Reply described =
        rtspRequest(connection, sequence, "DESCRIBE", url, "Accept: application/sdp\r\n");
    const Reply setUp = rtspRequest(connection, sequence, "SETUP", trackUrl(described, url),
                                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    const std::string session = headerValue(setUp.head, "Session");
    // The header may carry a parameter, as in "1234;timeout=60"; only the part before the
    // semicolon, 1234, is sent back.
    const std::string sessionHeader = "Session: " + session.substr(0, session.find(';')) + "\r\n";
    rtspRequest(connection, sequence, "PLAY", url, sessionHeader + "Range: npt=0-\r\n");
    // Packets before the first frame's end may belong to a frame begun
    // before PLAY; the frame counted is the first that starts after one ends.
    std::string& pending = connection.pending();
    // With packets A, B (last), C, D, E (last), B sets started and C, D and E are counted, 3
    // packets. The flag is set below the counting so that B itself is left out.
    bool started = false;
    RtspFrame frame;
    for (;;) {
        connection.need(4);
        if (pending[0] != '$') throw ToolFailure("RTSP text where RTP data was expected");
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(pending[2])) << 8 |
                              static_cast<uint8_t>(pending[3]);
        connection.need(4 + length);
        const std::string packet = pending.substr(4, length);
        // SETUP asked for channels 0-1: RTP comes on 0, and its control packets on 1 are dropped
        // here.
        const bool video = pending[1] == 0;
        pending.erase(0, 4 + length);
        if (!video || packet.size() < 12) continue;
        // In the second byte of the 12-byte RTP header the top bit marks the frame's last packet
        // and the lower seven are the payload type, so 0xE0 means last packet, type 96.
        const bool last = (static_cast<uint8_t>(packet[1]) & 0x80) != 0;
        if (started) {
            ++frame.packets;
            frame.bytes += packet.size() - 12;
            frame.payloadType = static_cast<uint8_t>(packet[1]) & 0x7F;
            if (last) break;
        }
        if (last) started = true;
    }
    try {
        rtspRequest(connection, sequence, "TEARDOWN", url, sessionHeader);
    } catch (const ToolFailure&) {
        // The frame is read; a server that closes at once has ended the session too.
    }
    return frame;
}

PtzStatus onvifGetStatus(uint16_t port, const std::string& profileToken) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
        "<GetStatus xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"><ProfileToken>" +
        profileToken + "</ProfileToken></GetStatus></s:Body></s:Envelope>";
    LoopbackConnection connection(port);
    connection.send("POST /onvif/ptz_service HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const Reply reply = readReply(connection);
    if (reply.status != 200 || reply.body.find("GetStatusResponse") == std::string::npos) {
        throw ToolFailure("ONVIF GetStatus answered " +
                          reply.head.substr(0, reply.head.find("\r\n")));
    }
    PtzStatus status;
    // The space that ends ":PanTilt " picks the tag with attributes, which is the position.
    // elementText below looks for ":PanTilt>" and so finds the tag that holds text, the move
    // status.
    status.pan = attributeAfter(reply.body, ":PanTilt ", "x");
    status.tilt = attributeAfter(reply.body, ":PanTilt ", "y");
    status.zoom = attributeAfter(reply.body, ":Zoom ", "x");
    status.moveStatus = elementText(reply.body, "PanTilt");
    return status;
}

}  // namespace vzcam_cli
