/*
 * Plays an ONVIF device over HTTP on a loopback port, with one thread serving all connections.
 * serve() gathers each connection's bytes and hands them to answer(), which cuts out a whole
 * request, records it and chooses the reply: a Digest challenge, the test's scripted answer, a
 * refusal of a token with a wrong time, or the built-in text of plainAnswer(). The test's thread
 * sets scripts and reads records while the server runs, so both sides take mutex_ for that state.
 * The static builders return only the content of a SOAP Body; answer() adds the envelope.
 */
#include "tests/support/scripted_onvif.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace vz::test_support {

namespace {

// Declares the prefixes the body fragments below use, so that neither they nor a scripted body
// need declare their own.
constexpr const char* ENVELOPE_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
    "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>";
constexpr const char* ENVELOPE_TAIL = "</env:Body></env:Envelope>";

// Gives the text between the first open at or after from and the next close. A missing mark gives
// an empty string, the same as an empty value.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    size_t from = 0) {
    const size_t begin = text.find(open, from);
    if (begin == std::string::npos) return {};
    const size_t start = begin + open.size();
    const size_t end = text.find(close, start);
    if (end == std::string::npos) return {};
    return text.substr(start, end - start);
}

// The SOAP Body's first element, without its prefix.
std::string operationOf(const std::string& request) {
    // Matching without the prefix finds the Body whatever prefix the client chose for SOAP.
    const size_t body = request.find("Body>");
    if (body == std::string::npos) return {};
    const size_t open = request.find('<', body);
    if (open == std::string::npos) return {};
    size_t end = open + 1;
    // The name ends at a blank, a bracket or a slash, so <tptz:GetNodes/> and <tptz:GetNodes> both
    // give GetNodes once the prefix is cut.
    while (end < request.size() && request[end] != ' ' && request[end] != '>' &&
           request[end] != '/')
        ++end;
    std::string name = request.substr(open + 1, end - open - 1);
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The blank before the name keeps x from matching the end of a longer attribute name, such as max.
// The value must stand in double quotes.
std::string attributeOf(const std::string& element, const std::string& name) {
    return between(element, " " + name + "=\"", "\"");
}

std::string range(const char* axis, const char* low, const char* high) {
    return std::string("<tt:") + axis + "><tt:Min>" + low + "</tt:Min><tt:Max>" + high +
           "</tt:Max></tt:" + axis + ">";
}

// Gives lower-case hex, high half of each byte first, as Digest hashes are written: the 16 bytes
// of an MD5 become 32 characters.
std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* HEX = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

// One field of a Digest Authorization header, quoted or not.
std::string digestField(const std::string& header, const std::string& name) {
    for (size_t at = header.find(name + "="); at != std::string::npos;
         at = header.find(name + "=", at + 1)) {
        // A match inside a longer name is passed over: a search for nonce must not stop at the end
        // of cnonce. A field starts the header or follows a blank or a comma.
        if (at > 0 && header[at - 1] != ' ' && header[at - 1] != ',') continue;
        size_t start = at + name.size() + 1;
        if (start < header.size() && header[start] == '"') {
            const size_t end = header.find('"', start + 1);
            return header.substr(start + 1, end - start - 1);
        }
        // An unquoted value, as nc usually is, runs to the next comma, blank or line end, or to
        // the end of the header.
        const size_t end = header.find_first_of(", \r", start);
        return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
}

// One fixed nonce serves all challenges, so the expected response can be computed without
// remembering what a connection was sent.
constexpr const char* DIGEST_NONCE = "5c0ffee5c0ffee";

}  // namespace

// What serve() keeps per client. input may hold part of a request or several; fd becomes -1 once
// closed, which marks the entry for removal. The struct does not close its descriptor itself.
struct ScriptedOnvif::Connection {
    int fd = -1;
    std::string input;
    bool waiting = false;  // an answer that never comes: only the close ends it
};

ScriptedOnvif::ScriptedOnvif() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the system picks a free one, and getsockname writes the
    // chosen port back into address for port_.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the scripted ONVIF device cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the port and the stop pipe exist. The socket is already listening, so a
    // client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

ScriptedOnvif::~ScriptedOnvif() {
    const char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    // The byte in the pipe wakes the thread's poll. The descriptors are closed only after the
    // join, since the thread uses them until it ends.
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string ScriptedOnvif::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/onvif/device_service";
}

// Replaces an earlier script for the operation and holds for each later request: answer() copies
// the entry and leaves it in the table.
void ScriptedOnvif::script(const std::string& operation, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_[operation] = std::move(answer);
}

// An empty user switches the check off again.
void ScriptedOnvif::requireDigest(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    digestUser_ = user;
    digestPassword_ = password;
}

// Moves both the time GetSystemDateAndTime reports and the clock tokens are judged by. With an
// offset of 3600 s, a token stamped with the host's own time is 3600 s behind and is refused.
void ScriptedOnvif::setClockOffset(std::chrono::seconds offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    clockOffset_ = offset;
}

// Gives a copy in order of arrival. Refused requests count too, so a call challenged once and then
// repeated stands here twice.
std::vector<std::string> ScriptedOnvif::operations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return operations_;
}

// Gives the body alone, without HTTP headers, of the newest request for the operation; empty when
// none has come.
std::string ScriptedOnvif::lastRequest(const std::string& operation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = lastRequests_.find(operation);
    return found == lastRequests_.end() ? std::string{} : found->second;
}

// Sets no HTTP status; that belongs to the Answer carrying this body. Both texts are inserted as
// they are, so they must already be valid XML text.
std::string ScriptedOnvif::fault(const std::string& subcode, const std::string& reason) {
    return "<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>ter:" +
           subcode + "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" +
           reason + "</env:Text></env:Reason></env:Fault>";
}

// IMAGING, MEDIA and PTZ are placeholders that plainAnswer() replaces with addresses on the real
// port. A script using this text sends them unchanged unless the test replaces them.
std::string ScriptedOnvif::capabilities(bool ptz) {
    // The addresses are the device's own; the client must take them as given.
    std::string out =
        "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>/onvif/"
        "device_service</tt:XAddr></tt:Device><tt:Imaging><tt:XAddr>IMAGING</tt:XAddr></"
        "tt:Imaging><tt:Media><tt:XAddr>MEDIA</tt:XAddr></tt:Media>";
    if (ptz) out += "<tt:PTZ><tt:XAddr>PTZ</tt:XAddr></tt:PTZ>";
    return out + "</tds:Capabilities></tds:GetCapabilitiesResponse>";
}

// The argument is placed inside the one profile as XML; an empty string gives a profile without a
// PTZ configuration.
std::string ScriptedOnvif::profiles(const std::string& ptzConfiguration) {
    return "<trt:GetProfilesResponse><trt:Profiles token=\"main\" fixed=\"true\"><tt:Name>main"
           "</tt:Name><tt:VideoSourceConfiguration token=\"vsc\"><tt:SourceToken>source1"
           "</tt:SourceToken></tt:VideoSourceConfiguration>" +
           ptzConfiguration + "</trt:Profiles></trt:GetProfilesResponse>";
}

// Offers absolute positions and continuous velocities only: pan and tilt from -1 to 1 in both,
// zoom from 0 to 1 as a position and from -1 to 1 as a velocity.
std::string ScriptedOnvif::genericSpaces() {
    return "<tt:AbsolutePanTiltPositionSpace><tt:URI>http://www.onvif.org/ver10/tptz/"
           "PanTiltSpaces/PositionGenericSpace</tt:URI>" +
           range("XRange", "-1", "1") + range("YRange", "-1", "1") +
           "</tt:AbsolutePanTiltPositionSpace><tt:AbsoluteZoomPositionSpace><tt:URI>http://"
           "www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace</tt:URI>" +
           range("XRange", "0", "1") +
           "</tt:AbsoluteZoomPositionSpace><tt:ContinuousPanTiltVelocitySpace><tt:URI>http://"
           "www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace</tt:URI>" +
           range("XRange", "-1", "1") + range("YRange", "-1", "1") +
           "</tt:ContinuousPanTiltVelocitySpace><tt:ContinuousZoomVelocitySpace><tt:URI>http://"
           "www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:URI>" +
           range("XRange", "-1", "1") + "</tt:ContinuousZoomVelocitySpace>";
}

// The token node1 is the one the built-in profile's NodeToken names; the two must stay equal for a
// client to find its node.
std::string ScriptedOnvif::node(const std::string& spaces, bool home) {
    return "<tptz:GetNodesResponse><tptz:PTZNode token=\"node1\"><tt:Name>head</tt:Name>"
           "<tt:SupportedPTZSpaces>" +
           spaces +
           "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>0"
           "</tt:MaximumNumberOfPresets><tt:HomeSupported>" +
           (home ? "true" : "false") + "</tt:HomeSupported></tptz:PTZNode></tptz:GetNodesResponse>";
}

// Runs with mutex_ held by answer(), as it reads clockOffset_ and keeps the position; taking the
// lock again here would hang the thread.
std::string ScriptedOnvif::plainAnswer(const std::string& operation, const std::string& request) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/onvif/";
    if (operation == "GetSystemDateAndTime") {
        const std::time_t now = std::time(nullptr) + clockOffset_.count();
        std::tm t{};
        gmtime_r(&now, &t);
        const auto n = [](int v) { return std::to_string(v); };
        return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP"
               "</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings><tt:UTCDateTime>"
               "<tt:Time><tt:Hour>" +
               n(t.tm_hour) + "</tt:Hour><tt:Minute>" + n(t.tm_min) + "</tt:Minute><tt:Second>" +
               n(t.tm_sec) + "</tt:Second></tt:Time><tt:Date><tt:Year>" + n(t.tm_year + 1900) +
               "</tt:Year><tt:Month>" + n(t.tm_mon + 1) + "</tt:Month><tt:Day>" + n(t.tm_mday) +
               "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
               "</tds:GetSystemDateAndTimeResponse>";
    }
    if (operation == "GetCapabilities") {
        std::string c = capabilities(true);
        for (const auto& [word, path] : {std::pair{"IMAGING", "imaging"},
                                         std::pair{"MEDIA", "media"}, std::pair{"PTZ", "ptz"}}) {
            // The brackets on both sides make PTZ match only the address text, not the tag tt:PTZ.
            // The replacement starts at at + 1 to keep the opening bracket.
            const size_t at = c.find(std::string(">") + word + "<");
            if (at != std::string::npos) c.replace(at + 1, std::string(word).size(), base + path);
        }
        return c;
    }
    if (operation == "GetProfiles") {
        return profiles(
            "<tt:PTZConfiguration token=\"ptz\"><tt:Name>ptz</tt:Name>"
            "<tt:NodeToken>node1</tt:NodeToken></tt:PTZConfiguration>");
    }
    if (operation == "GetNodes") return node(genericSpaces(), true);
    if (operation == "GetStatus") {
        // The position is the text of the last AbsoluteMove, sent back unrounded, and the state is
        // always IDLE: a move is over as soon as it is answered.
        return "<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x=\"" + pan_ +
               "\" y=\"" + tilt_ + "\"/><tt:Zoom x=\"" + zoom_ +
               "\"/></tt:Position><tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt><tt:Zoom>IDLE"
               "</tt:Zoom></tt:MoveStatus></tptz:PTZStatus></tptz:GetStatusResponse>";
    }
    if (operation == "AbsoluteMove") {
        // Takes the attributes up to the end of a self-closing element. An axis the request leaves
        // out keeps its position, and the reply is the empty response at the end.
        const std::string panTilt = between(request, "PanTilt", "/>");
        const std::string zoom = between(request, "Zoom", "/>");
        if (!panTilt.empty()) {
            pan_ = attributeOf(panTilt, "x");
            tilt_ = attributeOf(panTilt, "y");
        }
        if (!zoom.empty()) zoom_ = attributeOf(zoom, "x");
    }
    if (operation == "GetOptions") {
        return "<timg:GetOptionsResponse><timg:ImagingOptions><tt:Focus><tt:AutoFocusModes>AUTO"
               "</tt:AutoFocusModes></tt:Focus></timg:ImagingOptions></timg:GetOptionsResponse>";
    }
    if (operation == "GetStreamUri" || operation == "GetSnapshotUri") {
        const std::string uri = operation == "GetStreamUri"
                                    ? "rtsp://127.0.0.1:1/main"
                                    : "http://127.0.0.1:" + std::to_string(port_) + "/snap.jpg";
        return "<trt:" + operation + "Response><trt:MediaUri><tt:Uri>" + uri +
               "</tt:Uri></trt:MediaUri></trt:" + operation + "Response>";
    }
    // Any operation without its own text above, even an unknown one, succeeds with an empty
    // response element.
    const std::string prefix = operation == "GetServices" ? "tds" : "tptz";
    return "<" + prefix + ":" + operation + "Response/>";
}

// One request read whole: answered, or held; false when the connection ends.
bool ScriptedOnvif::answer(Connection& c) {
    // While the request is incomplete, input is left untouched and true is returned; serve() sees
    // from the unchanged size that it must wait for more bytes.
    const size_t headEnd = c.input.find("\r\n\r\n");
    if (headEnd == std::string::npos) return true;
    size_t contentLength = 0;
    const std::string head = c.input.substr(0, headEnd);
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        // Header names are compared without regard to case. 15 is the length of the name with its
        // colon, and 17 adds the line break before it; strtoul skips the blanks that follow.
        if (strncasecmp(head.c_str() + at + 2, "Content-Length:", 15) == 0)
            contentLength = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    // With the head ending at 200 and a body of 500 bytes, 704 bytes must be there, the 4 being
    // the blank line's.
    if (c.input.size() < headEnd + 4 + contentLength) return true;
    const std::string request = c.input.substr(headEnd + 4, contentLength);
    // Removes just this request, so that one sent right behind it comes to the front.
    c.input.erase(0, headEnd + 4 + contentLength);
    const std::string operation = operationOf(request);

    Answer a;
    bool challenge = false;
    {
        // Held while recording and choosing, but released before sending, so a client slow to read
        // does not block the test's calls.
        std::lock_guard<std::mutex> lock(mutex_);
        operations_.push_back(operation);
        lastRequests_[operation] = request;
        if (!digestUser_.empty()) {
            std::string authorization;
            for (size_t at = head.find("\r\n"); at != std::string::npos;
                 at = head.find("\r\n", at + 2)) {
                // 22 is the length of the compared text and 24 adds the line break before it. When
                // this is the last header, no further line break is found and the rest of the head
                // is taken.
                if (strncasecmp(head.c_str() + at + 2, "Authorization: Digest ", 22) == 0)
                    authorization = head.substr(at + 24, head.find("\r\n", at + 2) - at - 24);
            }
            // The Digest computation for qop auth. The realm cam and the nonce must equal those in
            // the WWW-Authenticate header below, or no client could sign in.
            const std::string ha1 = md5Hex(digestUser_ + ":cam:" + digestPassword_);
            const std::string ha2 = md5Hex("POST:" + digestField(authorization, "uri"));
            const std::string expected =
                md5Hex(ha1 + ":" + DIGEST_NONCE + ":" + digestField(authorization, "nc") + ":" +
                       digestField(authorization, "cnonce") + ":auth:" + ha2);
            challenge = authorization.empty() ||
                        digestField(authorization, "username") != digestUser_ ||
                        digestField(authorization, "response") != expected;
        }
        const auto scripted = table_.find(operation);
        const std::string created = between(request, "Created>", "</");
        // The order matters: a challenge comes before any script, and a scripted operation is not
        // subjected to the clock check.
        if (challenge) {
            a.status = 401;
            a.body = fault("NotAuthorized", "sign in with HTTP Digest");
        } else if (scripted != table_.end()) {
            a = scripted->second;
        } else if (!created.empty()) {
            std::tm t{};
            const char* end = strptime(created.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
            // The stamp is read as UTC. Text that does not fit the format counts as time 0, which
            // lies far outside the limit for any ordinary offset.
            const std::time_t at = end != nullptr ? timegm(&t) : 0;
            const long off = static_cast<long>(at - (std::time(nullptr) + clockOffset_.count()));
            // Up to 60 s either way is accepted, 60 itself included; at 61 the request is refused
            // with the difference in the reason.
            if (off > 60 || off < -60) {
                a.status = 400;
                a.body = fault("NotAuthorized", "the token was created " + std::to_string(off) +
                                                    " s from this device's clock");
            }
        }
        // A script that sets only a status or cutShort still gets the operation's usual content. A
        // script with its own body skips plainAnswer(), so a scripted AbsoluteMove then leaves the
        // position alone.
        if (a.body.empty() && !a.never && !a.notSoap) a.body = plainAnswer(operation, request);
    }
    // The request is already recorded and removed; the connection stays open without a reply, and
    // waiting keeps serve() from answering later requests on it.
    if (a.never) {
        c.waiting = true;
        return true;
    }
    const std::string body = a.notSoap ? a.body : ENVELOPE_HEAD + a.body + ENVELOPE_TAIL;
    const std::string reason = a.status == 200   ? "OK"
                               : a.status == 400 ? "Bad Request"
                               : a.status == 401 ? "Unauthorized"
                                                 : "Error";
    // cutShort announces twice the bytes that follow, 600 for a body of 300, and the false
    // returned at the end makes serve() close the connection, so the client sees the body break
    // off.
    std::string out =
        "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
        "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n" +
        (challenge ? std::string("WWW-Authenticate: Digest realm=\"cam\", nonce=\"") +
                         DIGEST_NONCE + "\", qop=\"auth\", algorithm=MD5\r\n"
                   : std::string()) +
        "Content-Length: " + std::to_string(a.cutShort ? body.size() * 2 : body.size()) +
        "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < out.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client's early
        // close into an error here instead of a SIGPIPE that could end the test process.
        const ssize_t n = ::send(c.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return !a.cutShort;
}

void ScriptedOnvif::serve() {
    std::vector<std::unique_ptr<Connection>> connections;
    for (;;) {
        // Rebuilt each turn: the stop pipe is entry 0, the listener 1, and connections[i] stands
        // at i + 2.
        std::vector<pollfd> fds = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Appended after fds was built, so the loop below, bounded by fds.size(), first
            // reaches it after the next poll.
            if (fd >= 0) connections.push_back(std::make_unique<Connection>(Connection{fd, {}}));
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Connection& c = *connections[i - 2];
            char buffer[8192];
            // Also runs on a hang-up or error, where a result of 0 or less leads to the close.
            // Held connections are read too, so their close is noticed.
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            bool keep = n > 0;
            if (keep) {
                c.input.append(buffer, static_cast<size_t>(n));
                // Several requests may have come in one read.
                while (keep && !c.waiting && c.input.find("\r\n\r\n") != std::string::npos) {
                    const size_t before = c.input.size();
                    keep = answer(c);
                    if (c.input.size() == before) break;  // the body is still coming
                }
            }
            if (!keep) {
                ::close(c.fd);
                // Only marked here; removal waits until the loop is over, because erasing now
                // would shift the entries that i - 2 refers to.
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const auto& c) { return c->fd < 0; });
    }
    // Reached after the stop byte; ends the connections still open, among them those held without
    // an answer.
    for (const auto& c : connections) ::close(c->fd);
}

}  // namespace vz::test_support
