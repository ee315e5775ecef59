// VISCA controllers driving a simulated VISCA head through vzcamd: one over
// IP (UDP) and one over plain TCP, each sending what controllers send
// (drives, stops, absolute and relative moves, zoom, presets, settings,
// inquiries), datagrams duplicated and overtaken, controllers without the
// right or against another front end's lock, a controller that never reads
// and a flood; each checked against the head's own position and transcript.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "sim/head_transcript.h"
#include "tests/server/library_client.h"
#include "tests/server/server_process.h"
#include "tests/server/visca/visca_controller.h"
#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"

namespace {

using namespace vzcamd_test;
using namespace visca_test;
using namespace std::chrono_literals;
using vz::test_support::eventually;
using vz::test_support::PtyPelcoHead;
using vz::test_support::PtyViscaHead;

const Bytes ACK{0x90, 0x41, 0xFF};
const Bytes COMPLETION{0x90, 0x51, 0xFF};
const Bytes SYNTAX_ERROR{0x90, 0x60, 0x02, 0xFF};
const Bytes NOT_EXECUTABLE{0x90, 0x60, 0x41, 0xFF};
const Bytes SEQUENCE_ABNORMAL{0x0F, 0x01};
const Bytes MESSAGE_ABNORMAL{0x0F, 0x02};

// A head behind vzcamd with both VISCA listeners.
struct Rig {
    explicit Rig(std::vector<std::string> more = {})
        : head(",baud=38400"), server(arguments(head, std::move(more))) {}

    static std::vector<std::string> arguments(const PtyViscaHead& head,
                                              std::vector<std::string> more) {
        std::vector<std::string> a{
            "--camera",           head.setting(), "--visca-ip-listen", "127.0.0.1:0",
            "--visca-tcp-listen", "127.0.0.1:0",  "--poll-interval",   "0.05"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    bool ready() const {
        return head.ready() && server.started() && server.frontEndPort("visca-ip") != 0 &&
               server.frontEndPort("visca-tcp") != 0;
    }
    uint16_t ipPort() const { return server.frontEndPort("visca-ip"); }
    uint16_t tcpPort() const { return server.frontEndPort("visca-tcp"); }
    vz::sim::SimPose pose() { return head.camera().pose(); }
    bool poseBecomes(int pan, int tilt, std::chrono::milliseconds limit = 10s) {
        return eventually(
            [&] {
                const auto p = pose();
                return std::abs(p.pan - pan) <= 1 && std::abs(p.tilt - tilt) <= 1;
            },
            limit);
    }
    bool zoomBecomes(int zoom) {
        return eventually([&] { return std::abs(pose().zoom - zoom) <= 1; }, 10s);
    }
    // The host's packets to the head since mark that the test counts.
    size_t packetsSince(size_t mark, bool (*wanted)(const std::string&)) {
        size_t n = 0;
        for (const auto& e : head.transcript().hostPacketsFrom(mark)) {
            if (wanted(e.bytes)) ++n;
        }
        return n;
    }

    PtyViscaHead head;
    ServerProcess server;
};

bool absoluteMove(const std::string& p) {
    return p.size() > 4 && static_cast<uint8_t>(p[1]) == 0x01 &&
           static_cast<uint8_t>(p[2]) == 0x06 && static_cast<uint8_t>(p[3]) == 0x02;
}

bool moves(const std::string& p) {
    return vz::test_support::viscaPacketMoves(p);
}

std::vector<Bytes> payloads(const std::vector<Datagram>& datagrams) {
    std::vector<Bytes> out;
    for (const Datagram& d : datagrams) out.push_back(d.payload);
    return out;
}

std::string listing(const std::vector<Datagram>& datagrams) {
    std::string out;
    for (const Datagram& d : datagrams) {
        out += std::to_string(d.type) + " #" + std::to_string(d.sequence) + ": " + hex(d.payload) +
               "\n";
    }
    return out;
}

// Each command answered ACK, then completion, both with its number.
void expectDone(const std::vector<Datagram>& replies, uint32_t sequence) {
    ASSERT_EQ(replies.size(), 2u) << listing(replies);
    EXPECT_EQ(replies[0].payload, ACK) << listing(replies);
    EXPECT_EQ(replies[1].payload, COMPLETION) << listing(replies);
    for (const Datagram& d : replies) {
        EXPECT_EQ(d.type, VISCA_REPLY);
        EXPECT_EQ(d.sequence, sequence);
    }
}

TEST(ViscaOverIp, ControllerDrivesTheHead) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    UdpController c(rig.ipPort());
    uint32_t seq = 0;
    const auto command = [&](const Bytes& packet) {
        const uint32_t n = ++seq;
        expectDone(c.exchange(VISCA_COMMAND, n, packet), n);
    };

    const auto reset = c.exchange(CONTROL_COMMAND, seq, {0x01});
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].type, CONTROL_REPLY);
    EXPECT_EQ(reset[0].payload, Bytes{0x01});

    command(absolutePosition(1000, 300));
    EXPECT_TRUE(rig.poseBecomes(devicePan(1000), deviceTilt(300))) << rig.head.camera().pose().pan;
    // The inquiry reads the camera's latest reading, in VISCA's units.
    EXPECT_TRUE(eventually([&] {
        const auto r = c.exchange(VISCA_INQUIRY, ++seq, {0x81, 0x09, 0x06, 0x12, 0xFF});
        if (r.size() != 1 || r[0].payload.size() != 11) return false;
        const Bytes& a = r[0].payload;
        const int pan = static_cast<int16_t>((a[2] << 12) | (a[3] << 8) | (a[4] << 4) | a[5]);
        const int tilt = static_cast<int16_t>((a[6] << 12) | (a[7] << 8) | (a[8] << 4) | a[9]);
        return std::abs(pan - 1000) <= 8 && std::abs(tilt - 300) <= 8;
    }));

    command(relativePosition(-500, -100));
    EXPECT_TRUE(rig.poseBecomes(devicePan(500), deviceTilt(200)));

    command(directZoom(0x2000));
    EXPECT_TRUE(rig.zoomBecomes(64));

    // A drive runs until its stop; once the stop is complete the head rests.
    const int before = rig.pose().pan;
    command(panTiltDrive(0x02, 0x03));
    EXPECT_TRUE(eventually([&] { return rig.pose().pan > before + 20; }));
    command(panTiltDrive(0x03, 0x03));
    const int stoppedAt = rig.pose().pan;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.pose().pan, stoppedAt);

    command({0x81, 0x01, 0x06, 0x04, 0xFF});  // home
    EXPECT_TRUE(rig.poseBecomes(650, 145));

    // Presets: set at home (once the server's reading is there too), go
    // elsewhere, recall; one beyond the camera's eight.
    EXPECT_TRUE(eventually([&] {
        const auto r = c.exchange(VISCA_INQUIRY, ++seq, {0x81, 0x09, 0x06, 0x12, 0xFF});
        return r.size() == 1 && r[0].payload == Bytes{0x90, 0x50, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF};
    }));
    command({0x81, 0x01, 0x04, 0x3F, 0x01, 0x02, 0xFF});
    command(absolutePosition(-2000, -400));
    EXPECT_TRUE(rig.poseBecomes(devicePan(-2000), deviceTilt(-400)));
    command({0x81, 0x01, 0x04, 0x3F, 0x02, 0x02, 0xFF});
    EXPECT_TRUE(rig.poseBecomes(650, 145));
    const auto beyond =
        c.exchange(VISCA_COMMAND, ++seq, {0x81, 0x01, 0x04, 0x3F, 0x02, 0x08, 0xFF});
    EXPECT_EQ(payloads(beyond), std::vector<Bytes>{NOT_EXECUTABLE}) << listing(beyond);
    command({0x81, 0x01, 0x04, 0x3F, 0x00, 0x02, 0xFF});
}

// What each command and inquiry is answered, over either transport.
TEST(ViscaOverTcp, CommandsAndInquiriesAnswered) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    TcpController c(rig.tcpPort());
    ASSERT_TRUE(c.connected());
    struct Case {
        const char* what;
        Bytes packet;
        std::vector<Bytes> replies;
    };
    const std::vector<Bytes> done{ACK, COMPLETION};
    const std::vector<Case> cases{
        {"IF_Clear", {0x81, 0x01, 0x00, 0x01, 0xFF}, {{0x90, 0x50, 0xFF}}},
        {"address set", {0x88, 0x30, 0x01, 0xFF}, {{0x88, 0x30, 0x02, 0xFF}}},
        {"version",
         {0x81, 0x09, 0x00, 0x02, 0xFF},
         {{0x90, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xFF}}},
        {"power on", {0x81, 0x01, 0x04, 0x00, 0x02, 0xFF}, done},
        {"power inquiry", {0x81, 0x09, 0x04, 0x00, 0xFF}, {{0x90, 0x50, 0x02, 0xFF}}},
        {"focus manual", {0x81, 0x01, 0x04, 0x38, 0x03, 0xFF}, done},
        {"focus far", {0x81, 0x01, 0x04, 0x08, 0x02, 0xFF}, done},
        {"focus stop", {0x81, 0x01, 0x04, 0x08, 0x00, 0xFF}, done},
        {"one-push focus", {0x81, 0x01, 0x04, 0x18, 0x01, 0xFF}, done},
        {"backlight on", {0x81, 0x01, 0x04, 0x33, 0x02, 0xFF}, done},
        {"white balance one-push mode", {0x81, 0x01, 0x04, 0x35, 0x03, 0xFF}, done},
        {"white balance indoor", {0x81, 0x01, 0x04, 0x35, 0x01, 0xFF}, {NOT_EXECUTABLE}},
        {"shutter priority", {0x81, 0x01, 0x04, 0x39, 0x0A, 0xFF}, done},
        {"iris priority", {0x81, 0x01, 0x04, 0x39, 0x0B, 0xFF}, {NOT_EXECUTABLE}},
        {"zoom tele, variable", {0x81, 0x01, 0x04, 0x07, 0x25, 0xFF}, done},
        {"zoom stop", {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}, done},
        {"zoom drive of no kind", {0x81, 0x01, 0x04, 0x07, 0x45, 0xFF}, {SYNTAX_ERROR}},
        {"drive without speed", panTiltDrive(0x02, 0x03, 0x00, 0x00), {SYNTAX_ERROR}},
        {"drive of no direction", panTiltDrive(0x04, 0x03), {SYNTAX_ERROR}},
        {"absolute, a byte no nibble",
         {0x81, 0x01, 0x06, 0x02, 0x18, 0x14, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF},
         {SYNTAX_ERROR}},
        {"preset 16", {0x81, 0x01, 0x04, 0x3F, 0x01, 0x10, 0xFF}, {NOT_EXECUTABLE}},
        {"unknown command", {0x81, 0x01, 0x7E, 0x01, 0xFF}, {SYNTAX_ERROR}},
        {"unknown inquiry", {0x81, 0x09, 0x7E, 0x7E, 0xFF}, {SYNTAX_ERROR}},
        {"cancel of an idle socket", {0x81, 0x21, 0xFF}, {{0x90, 0x61, 0x05, 0xFF}}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.exchange(k.packet), k.replies) << k.what;
    }
    // The settings read back as set, from the camera's reading.
    EXPECT_TRUE(eventually([&] {
        return c.exchange({0x81, 0x09, 0x04, 0x38, 0xFF}) ==
               std::vector<Bytes>{{0x90, 0x50, 0x03, 0xFF}};
    }));
    EXPECT_TRUE(eventually([&] {
        return c.exchange({0x81, 0x09, 0x04, 0x33, 0xFF}) ==
               std::vector<Bytes>{{0x90, 0x50, 0x02, 0xFF}};
    }));
    EXPECT_EQ(rig.head.camera().settings().lightCompensation, true);
    EXPECT_EQ(rig.head.camera().settings().autoFocus, false);
    EXPECT_EQ(rig.head.camera().settings().whiteBalanceLocked, true);

    // Packets cut anywhere and run together, and noise before a header.
    const Bytes zoom = directZoom(0x1000);
    ASSERT_TRUE(c.sendBytes({0x00, 0x12}));
    for (uint8_t b : zoom) ASSERT_TRUE(c.sendBytes({b}));
    EXPECT_EQ(c.receivePacket(), ACK);
    EXPECT_EQ(c.receivePacket(), COMPLETION);
    EXPECT_TRUE(rig.zoomBecomes(32));
    Bytes two = absolutePosition(2000, 1000);
    const Bytes inquiry{0x81, 0x09, 0x04, 0x47, 0xFF};
    two.insert(two.end(), inquiry.begin(), inquiry.end());
    ASSERT_TRUE(c.sendBytes(two));
    std::vector<Bytes> got;
    for (int i = 0; i < 3; ++i) got.push_back(c.receivePacket().value_or(Bytes{}));
    EXPECT_EQ(got[0], ACK);
    // The zoom's answer may come before or after the move's completion.
    EXPECT_TRUE((got[1] == COMPLETION) != (got[2] == COMPLETION))
        << hex(got[1]) << " / " << hex(got[2]);
    EXPECT_TRUE(rig.poseBecomes(devicePan(2000), deviceTilt(1000)));
    // Too long for a VISCA packet: a message length error, and the next one read.
    Bytes overlong{0x81, 0x01};
    overlong.insert(overlong.end(), 20, 0x01);
    overlong.push_back(0xFF);
    const std::vector<Bytes> lengthError{{0x90, 0x60, 0x01, 0xFF}};
    EXPECT_EQ(c.exchange(overlong), lengthError);
    EXPECT_EQ(c.exchange({0x81, 0x01, 0x06, 0x04, 0xFF}), done);
    EXPECT_TRUE(rig.poseBecomes(650, 145));
}

// Datagrams sent again or overtaken are not carried out twice: a command
// whose number is not past the last one is answered "sequence number
// abnormality", an inquiry sent again answered again, and RESET lets the
// numbers start anew.
TEST(ViscaOverIp, SequenceNumbers) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    UdpController c(rig.ipPort());
    ASSERT_EQ(c.exchange(CONTROL_COMMAND, 0, {0x01}).size(), 1u);

    // What one command puts on the line, to compare with.
    size_t mark = rig.head.transcript().size();
    expectDone(c.exchange(VISCA_COMMAND, 1, absolutePosition(-500, -300)), 1);
    EXPECT_TRUE(rig.poseBecomes(devicePan(-500), deviceTilt(-300)));
    const size_t once = rig.packetsSince(mark, absoluteMove);
    ASSERT_GT(once, 0u);

    mark = rig.head.transcript().size();
    const Bytes first = absolutePosition(500, 0);
    c.send(VISCA_COMMAND, 2, first);
    c.send(VISCA_COMMAND, 2, first);
    auto replies = c.drain(1s);
    // ACK and completion once, and one abnormality, in whatever order.
    size_t acks = 0, completions = 0, abnormal = 0;
    for (const Datagram& d : replies) {
        EXPECT_EQ(d.sequence, 2u);
        if (d.payload == ACK) ++acks;
        if (d.payload == COMPLETION) ++completions;
        if (d.type == CONTROL_REPLY && d.payload == SEQUENCE_ABNORMAL) ++abnormal;
    }
    EXPECT_EQ(acks, 1u) << listing(replies);
    EXPECT_EQ(completions, 1u) << listing(replies);
    EXPECT_EQ(abnormal, 1u) << listing(replies);
    EXPECT_TRUE(rig.poseBecomes(devicePan(500), deviceTilt(0)));
    EXPECT_EQ(rig.packetsSince(mark, absoluteMove), once);

    // Number 5 overtakes 4: 4 comes late and is not carried out.
    mark = rig.head.transcript().size();
    c.send(VISCA_COMMAND, 5, absolutePosition(-1500, 0));
    c.send(VISCA_COMMAND, 4, absolutePosition(2400, 1200));
    replies = c.drain(1s);
    size_t late = 0;
    for (const Datagram& d : replies) {
        if (d.sequence == 4) {
            EXPECT_EQ(d.type, CONTROL_REPLY);
            EXPECT_EQ(d.payload, SEQUENCE_ABNORMAL);
            ++late;
        }
    }
    EXPECT_EQ(late, 1u) << listing(replies);
    EXPECT_TRUE(rig.poseBecomes(devicePan(-1500), deviceTilt(0)));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.packetsSince(mark, absoluteMove), once);
    EXPECT_TRUE(rig.poseBecomes(devicePan(-1500), deviceTilt(0)));

    // An inquiry sent again is answered both times.
    const Bytes zoomInquiry{0x81, 0x09, 0x04, 0x47, 0xFF};
    c.send(VISCA_INQUIRY, 6, zoomInquiry);
    c.send(VISCA_INQUIRY, 6, zoomInquiry);
    replies = c.drain();
    ASSERT_EQ(replies.size(), 2u) << listing(replies);
    for (const Datagram& d : replies) {
        EXPECT_EQ(d.type, VISCA_REPLY);
        EXPECT_EQ(d.payload.size(), 7u);
    }

    // After RESET a low number is taken again; the numbers go round the wrap.
    ASSERT_EQ(c.exchange(CONTROL_COMMAND, 0, {0x01}).size(), 1u);
    expectDone(c.exchange(VISCA_COMMAND, 0xFFFFFFFFu, absolutePosition(0, 0)), 0xFFFFFFFFu);
    expectDone(c.exchange(VISCA_COMMAND, 0, absolutePosition(500, 500)), 0);
    EXPECT_TRUE(rig.poseBecomes(devicePan(500), deviceTilt(500)));

    // Messages that make no sense are answered "message abnormality".
    struct Bad {
        const char* what;
        uint16_t type;
        Bytes payload;
        std::optional<uint16_t> length;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"length beyond the datagram", VISCA_COMMAND, {0x81, 0x01, 0x06, 0x04, 0xFF}, 9},
             {"no payload", VISCA_COMMAND, {}, std::nullopt},
             {"unknown type", 0x0120, {0x81, 0x01, 0x06, 0x04, 0xFF}, std::nullopt},
             {"unknown control", CONTROL_COMMAND, {0x02}, std::nullopt},
         }) {
        c.send(bad.type, 7, bad.payload, bad.length);
        const auto r = c.drain();
        ASSERT_EQ(r.size(), 1u) << bad.what << "\n" << listing(r);
        EXPECT_EQ(r[0].type, CONTROL_REPLY) << bad.what;
        EXPECT_EQ(r[0].payload, MESSAGE_ABNORMAL) << bad.what;
    }
    // Too short to carry a header: nothing to answer.
    c.sendRaw({0x01, 0x00, 0x00});
    EXPECT_TRUE(c.drain().empty());
}

// A controller steers whatever the server reaches: a Pelco-D receiver,
// checked against its own position, and the simulated camera, read back
// through the library.
TEST(ViscaToOtherHeads, PelcoDReceiverAndSimulatedCamera) {
    {
        PtyPelcoHead head;
        ASSERT_TRUE(head.ready());
        ServerProcess server({"--camera", head.setting(), "--visca-ip-listen", "127.0.0.1:0",
                              "--poll-interval", "0.05"});
        ASSERT_TRUE(server.started()) << server.log();
        UdpController c(server.frontEndPort("visca-ip"));
        expectDone(c.exchange(VISCA_COMMAND, 1, absolutePosition(1000, 300)), 1);
        EXPECT_TRUE(eventually([&] {
            const auto p = head.camera().pose();
            return std::abs(p.pan - devicePan(1000)) <= 2 &&
                   std::abs(p.tilt - deviceTilt(300)) <= 2;
        })) << head.camera().pose().pan
            << " " << head.camera().pose().tilt;
        expectDone(c.exchange(VISCA_COMMAND, 2, directZoom(0x2000)), 2);
        EXPECT_TRUE(eventually([&] { return std::abs(head.camera().pose().zoom - 64) <= 2; }));
    }
    {
        ServerProcess server({"--visca-tcp-listen", "127.0.0.1:0"});
        ASSERT_TRUE(server.started()) << server.log();
        TcpController c(server.frontEndPort("visca-tcp"));
        ASSERT_TRUE(c.connected());
        const std::vector<Bytes> done{ACK, COMPLETION};
        EXPECT_EQ(c.exchange(absolutePosition(-2448, 1296)), done);
        CameraHandle handle(server.cameraName());
        ASSERT_EQ(handle.openResult(), VZERR_OK);
        // Caller units: pan -500..500, tilt -200..200, so VISCA's ends are theirs.
        EXPECT_TRUE(eventually([&] {
            CameraPosition at{};
            return VZGETCAMERAPOS(handle.handle(), &at) == VZERR_OK && at.pan == -500 &&
                   at.tilt == 200;
        }));
    }
}

// An address in use ends the server at start, before the camera opens.
TEST(ViscaListeners, AnAddressInUseEndsTheServer) {
    HeldPort tcp;
    ASSERT_NE(tcp.port(), 0);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::string udpAddress = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    struct Case {
        std::string option;
        std::string address;
        std::string said;
    };
    for (const Case& c : {Case{"--visca-tcp-listen", tcp.address(), "VISCA over TCP"},
                          Case{"--visca-ip-listen", udpAddress, "VISCA over IP"}}) {
        const FinishedServer run =
            runServerToEnd({"--listen", "127.0.0.1:0", "--camera", "sim", c.option, c.address});
        EXPECT_EQ(run.exitStatus, 1) << c.option << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("camera sim open"), std::string::npos) << run.err;
    }
    ::close(udp);
}

// A watch-only address is answered "not executable" on every command that
// changes anything, over both transports, and its inquiries are answered;
// the head receives nothing that moves it.
TEST(ViscaRights, WatchOnlyAddressChangesNothing) {
    Rig rig({"--control-from", "10.0.0.0/8"});
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    UdpController udp(rig.ipPort());
    TcpController tcp(rig.tcpPort());
    ASSERT_TRUE(tcp.connected());
    const size_t mark = rig.head.transcript().size();
    const std::vector<Bytes> changes{
        absolutePosition(1000, 300),
        relativePosition(100, 100),
        panTiltDrive(0x01, 0x01),
        panTiltDrive(0x03, 0x03),
        {0x81, 0x01, 0x06, 0x04, 0xFF},
        {0x81, 0x01, 0x06, 0x05, 0xFF},
        directZoom(0x3000),
        {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF},
        {0x81, 0x01, 0x04, 0x08, 0x03, 0xFF},
        {0x81, 0x01, 0x04, 0x38, 0x03, 0xFF},
        {0x81, 0x01, 0x04, 0x33, 0x02, 0xFF},
        {0x81, 0x01, 0x04, 0x35, 0x03, 0xFF},
        {0x81, 0x01, 0x04, 0x39, 0x0A, 0xFF},
        {0x81, 0x01, 0x04, 0x00, 0x03, 0xFF},
        {0x81, 0x01, 0x04, 0x3F, 0x01, 0x00, 0xFF},
        {0x81, 0x01, 0x04, 0x3F, 0x02, 0x00, 0xFF},
        {0x81, 0x01, 0x04, 0x3F, 0x00, 0x00, 0xFF},
    };
    uint32_t seq = 0;
    for (const Bytes& change : changes) {
        const auto r = udp.exchange(VISCA_COMMAND, ++seq, change);
        EXPECT_EQ(payloads(r), std::vector<Bytes>{NOT_EXECUTABLE}) << hex(change);
        EXPECT_EQ(tcp.exchange(change), std::vector<Bytes>{NOT_EXECUTABLE}) << hex(change);
    }
    EXPECT_EQ(
        payloads(udp.exchange(VISCA_INQUIRY, ++seq, {0x81, 0x09, 0x06, 0x12, 0xFF})).at(0).size(),
        11u);
    const std::vector<Bytes> poweredOn{{0x90, 0x50, 0x02, 0xFF}};
    EXPECT_EQ(tcp.exchange({0x81, 0x09, 0x04, 0x00, 0xFF}), poweredOn);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.packetsSince(mark, moves), 0u);
    EXPECT_TRUE(rig.head.camera().settings().powered);
    EXPECT_TRUE(rig.head.camera().settings().autoFocus);
}

// The control lock of a camera-protocol client holds the VISCA controllers
// off until it is released.
TEST(ViscaRights, LockHoldsAcrossFrontEnds) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    CameraHandle holder(rig.server.cameraName());
    ASSERT_EQ(holder.openResult(), VZERR_OK);
    ASSERT_EQ(VZLOCK(holder.handle(), 1), VZERR_OK);
    UdpController udp(rig.ipPort());
    TcpController tcp(rig.tcpPort());
    const size_t mark = rig.head.transcript().size();
    EXPECT_EQ(payloads(udp.exchange(VISCA_COMMAND, 1, absolutePosition(1000, 300))),
              std::vector<Bytes>{NOT_EXECUTABLE});
    EXPECT_EQ(tcp.exchange(panTiltDrive(0x02, 0x03)), std::vector<Bytes>{NOT_EXECUTABLE});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.packetsSince(mark, moves), 0u);

    ASSERT_EQ(VZLOCK(holder.handle(), 0), VZERR_OK);
    expectDone(udp.exchange(VISCA_COMMAND, 2, absolutePosition(1000, 300)), 2);
    EXPECT_TRUE(rig.poseBecomes(devicePan(1000), deviceTilt(300)));
}

// A TCP controller that sends without ever reading is closed once its
// replies fill their bound; a flood of datagrams from many ports and of
// commands faster than the camera takes them leaves the server answering
// and the next controller steering the head.
TEST(ViscaBounds, NeverReadingAndFlood) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.server.log();
    const long memoryBefore = rig.server.residentKiB();
    {
        TcpController deaf(rig.tcpPort(), 4096);
        ASSERT_TRUE(deaf.connected());
        Bytes inquiries;
        for (int i = 0; i < 4096; ++i) {
            inquiries.insert(inquiries.end(), {0x81, 0x09, 0x00, 0x02, 0xFF});
        }
        const auto end = std::chrono::steady_clock::now() + 20s;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < end) {
            const ssize_t n =
                ::send(deaf.fd(), inquiries.data(), inquiries.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                closed = rig.server.waitForLog("does not read its replies: closed", 20ms);
            }
        }
        EXPECT_TRUE(closed || rig.server.waitForLog("does not read its replies: closed", 1s))
            << rig.server.log();
    }

    {
        // One peer's commands faster than the camera takes them: each is
        // answered as a head answers, an ACK and a completion or buffer full.
        UdpController hasty(rig.ipPort());
        for (uint32_t n = 1; n <= 50; ++n) {
            hasty.send(VISCA_COMMAND, n, directZoom(static_cast<int>(n) * 200));
        }
        const auto replies = hasty.drain(1s);
        size_t full = 0, acks = 0, completions = 0;
        for (const Datagram& d : replies) {
            const Bytes& p = d.payload;
            if (p == Bytes{0x90, 0x60, 0x03, 0xFF}) {
                ++full;
            } else if (p == ACK || p == Bytes{0x90, 0x42, 0xFF}) {
                ++acks;
            } else if (p == COMPLETION || p == Bytes{0x90, 0x52, 0xFF}) {
                ++completions;
            } else {
                ADD_FAILURE() << hex(p);
            }
        }
        EXPECT_EQ(acks + full, 50u) << listing(replies);
        EXPECT_EQ(completions, acks) << listing(replies);
        EXPECT_GT(full, 0u) << listing(replies);
    }

    {
        // Many peers, each sending commands and inquiries without reading.
        std::vector<std::unique_ptr<UdpController>> flooders;
        for (int i = 0; i < 100; ++i) {
            flooders.push_back(std::make_unique<UdpController>(rig.ipPort()));
        }
        for (uint32_t round = 1; round <= 100; ++round) {
            for (auto& f : flooders) {
                f->send(VISCA_COMMAND, round, absolutePosition(static_cast<int>(round) * 20, 0));
                f->send(VISCA_INQUIRY, round, {0x81, 0x09, 0x06, 0x12, 0xFF});
            }
        }
    }

    UdpController c(rig.ipPort());
    ASSERT_FALSE(c.exchangeResending(CONTROL_COMMAND, 0, {0x01}).empty());
    const auto done = c.exchangeResending(VISCA_COMMAND, 1, absolutePosition(-1000, 800));
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().payload, COMPLETION) << listing(done);
    EXPECT_TRUE(rig.poseBecomes(devicePan(-1000), deviceTilt(800), 20s));
    TcpController after(rig.tcpPort());
    EXPECT_EQ(after.exchange({0x81, 0x09, 0x00, 0x02, 0xFF}).size(), 1u);
    EXPECT_LT(rig.server.residentKiB() - memoryBefore, 64 * 1024);
}

}  // namespace
