// The bytes that each exported call puts on the wire of a remote handle and
// what it makes of the server's answers, against a scripted server on a
// loopback socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/remote/remote_fixture.h"

namespace vz::test {
namespace {

using RemoteOperations = RemoteTest;

// Builds the 41-byte opening frame the server should receive. The text field starts at byte 7 and
// takes at most 32 bytes, so it ends at byte 38, just before the 0x0A at 39. Shorter text leaves
// zeros behind it, and a full 32-character text has no terminator inside the field.
Bytes helloFrame(const std::string& text) {
    Bytes b(41, 0);
    b[0] = 0x27;
    b[2] = 1;
    std::memcpy(b.data() + 7, text.data(), std::min<size_t>(text.size(), 32));
    b[39] = 0x0A;
    return b;
}

// Pairs the text given to the open call with what must arrive. The input stays a plain pointer
// because one case passes null, which std::string cannot hold.
struct HelloCase {
    const char* text;
    std::string sent;  // what the 32-byte field carries
};

// The cases cover text over the limit (40 characters), exactly at it (32), empty, and null, which
// must arrive just like empty text.
TEST_F(RemoteOperations, HelloCarriesTheTextCutToThirtyTwoCharacters) {
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    const std::string thirtyTwo = forty.substr(0, 32);
    const HelloCase cases[] = {
        {forty.c_str(), thirtyTwo}, {thirtyTwo.c_str(), thirtyTwo}, {"", ""}, {nullptr, ""}};
    for (const HelloCase& c : cases) {
        // Declared ahead of the server because the script writes to it by reference, so it must
        // outlive the server object. It is read only after join, once the script has finished.
        Bytes hello;
        ScriptedServer server([&](Peer& p) { hello = acceptOpen(p); });
        int16_t handle = openOn(server, c.text);
        server.join();
        EXPECT_EQ(hello, helloFrame(c.sent)) << (c.text ? c.text : "(null)");
        // Stops the test on a short frame, since the slice below would otherwise step past the end
        // of the buffer.
        ASSERT_EQ(hello.size(), 41u);
        EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 7), (Bytes{0x27, 0, 1, 0, 0, 0, 0}));
        closeHandle(handle);
    }
}

// Plays the handshake by hand instead of through acceptOpen, so that the 19-byte command after the
// hello can be captured.
TEST_F(RemoteOperations, OpenSendsStartCommandAndCloseSendsNothing) {
    Bytes start;
    bool quietUntilClosed = false;
    ScriptedServer server([&](Peer& p) {
        p.read(41);
        start = p.read(19);
        p.write(statusReply({}));
        quietUntilClosed = p.readsEndOfStream();
    });
    int16_t handle = openOn(server);
    // The close must come before join: the script is waiting for the end of the stream, which
    // comes only when the handle is closed.
    closeHandle(handle);
    server.join();
    EXPECT_EQ(start, commandFrame(1));
    EXPECT_TRUE(quietUntilClosed);
}

TEST_F(RemoteOperations, EveryControlCodeSendsItsCommand) {
    // Indexed by control code. The order is not a plain offset: code 2 sends command 6, while
    // command 5 belongs to code 6.
    const uint8_t expected[16] = {3, 4, 6, 7, 8, 9, 5, 11, 12, 10, 15, 16, 17, 18, 13, 14};
    Bytes received;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        // Sixteen control frames plus one move, 17 * 19 = 323 bytes, read as one run so that a
        // stray frame from a rejected code would shift the move out of its place.
        received = p.read(16 * 19 + 19);
    });
    int16_t handle = openOn(server);
    for (int16_t code = 0; code < 16; ++code) EXPECT_EQ(VZCONTROL(handle, code), VZERR_OK);
    // Out-of-range codes send nothing: the next bytes are the move below.
    EXPECT_EQ(VZCONTROL(handle, 16), VZERR_BADCOMMAND);
    EXPECT_EQ(VZCONTROL(handle, -1), VZERR_BADCOMMAND);
    CameraPosition target{1, 1, 40};
    EXPECT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    server.join();
    ASSERT_EQ(received.size(), 17u * 19u);
    for (int i = 0; i < 16; ++i) {
        Bytes frame(received.begin() + 19 * i, received.begin() + 19 * (i + 1));
        EXPECT_EQ(frame, commandFrame(expected[i])) << "control code " << i;
        EXPECT_EQ(frame[7], 0x0B);
    }
    // Caller (1, 1, 40) goes out in device units (651, 290, 40).
    EXPECT_EQ(Bytes(received.begin() + 16 * 19, received.end()), commandFrame(32, 651, 290, 40));
    // The conversion to device units must not write back into the caller's struct. The unary plus
    // hands the macro a plain int value instead of a reference to the field.
    EXPECT_EQ(+target.pan, 1);
}

TEST_F(RemoteOperations, PositionIsReadWithStatusQueryAndConvertedToCallerUnits) {
    Bytes query;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        query = p.read(19);
        StatusFields s;
        s.pan = 651;
        s.tilt = 290;
        s.zoom = 40;
        p.write(statusReply(s));
    });
    int16_t handle = openOn(server);
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    server.join();
    EXPECT_EQ(query, commandFrame(65, 0));
    // Device (651, 290) is what caller (1, 1) goes out as.
    EXPECT_EQ(+position.pan, 1);
    EXPECT_EQ(+position.tilt, 1);
    EXPECT_EQ(+position.zoom, 40);
}

// Fills the block with values that reveal misplaced bytes. The options are distinct, and the
// preset pattern advances by 37 * 7 = 259, or 3 modulo 256, from one 37-byte record to the next,
// so neighbouring records differ.
StatusFields settingsStatus() {
    StatusFields s;
    s.word40 = 0x1234;
    s.word50 = -2;
    for (int i = 0; i < 8; ++i) s.options[i] = static_cast<int16_t>(100 + i);
    for (int i = 0; i < 296; ++i) s.presets[i] = static_cast<uint8_t>(i * 7 + 1);
    return s;
}

// The settings frame that the server should see: the block as the status
// carried it (payload offset = status offset - 28).
Bytes settingsFrameFrom(const StatusFields& s) {
    Bytes status = statusReply(s);
    Bytes b(330, 0);
    b[0] = 0x48;
    b[1] = 0x01;
    b[2] = 3;
    b[7] = 13;
    b[12] = 1;
    // Payload offsets count from byte 2 of the frame, and status offsets from byte 12 of the
    // reply. The copy runs from payload offset 12 for 316 bytes and so ends exactly at 328, the
    // end of the 330-byte frame.
    std::memcpy(b.data() + 2 + 12, status.data() + 12 + 40, 316);
    return b;
}

TEST_F(RemoteOperations, OptionsAreReadFromTheStatusBlock) {
    Bytes query;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        query = p.read(19);
        p.write(statusReply(settingsStatus()));
    });
    int16_t handle = openOn(server);
    CameraOptions options{};
    EXPECT_EQ(VZGETCAMERAOPT(handle, &options), VZERR_OK);
    server.join();
    // The second argument is 1 when options or presets are wanted; position and lock queries carry
    // 0.
    EXPECT_EQ(query, commandFrame(65, 1));
    const CameraOptions expected{100, 101, 102, 103, 104, 105, 106, 107};
    EXPECT_EQ(std::memcmp(&options, &expected, sizeof options), 0);
}

// Setting options is a read, change and write back: the call queries the status, replaces the
// eight option words and sends the whole block again.
TEST_F(RemoteOperations, SetOptionsRewritesTheBlockKeepingWordsAndPresetsAsRead) {
    Bytes query, settings;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        query = p.read(19);
        p.write(statusReply(settingsStatus()));
        settings = p.read(330);
    });
    int16_t handle = openOn(server);
    const CameraOptions options{-1, 2, 3, 2, 0, 1, 0, 1};
    EXPECT_EQ(VZSETCAMERAOPT(handle, &options), VZERR_OK);
    server.join();
    EXPECT_EQ(query, commandFrame(65, 1));
    Bytes expected = settingsFrameFrom(settingsStatus());
    const int16_t values[8] = {-1, 2, 3, 2, 0, 1, 0, 1};
    // The step from 20 to 24 leaves out offset 22, which holds word50 and must come back as it was
    // read.
    const size_t at[8] = {14, 16, 18, 20, 24, 26, 28, 30};
    for (int i = 0; i < 8; ++i) {
        expected[2 + at[i]] = static_cast<uint8_t>(values[i]);
        // Words travel low byte first. Going through uint16_t makes the shift work on a
        // non-negative value, so -1 becomes 0xFF, 0xFF.
        expected[2 + at[i] + 1] = static_cast<uint8_t>(static_cast<uint16_t>(values[i]) >> 8);
    }
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(le16(settings, 2 + 12), 0x1234);
    EXPECT_EQ(le16(settings, 2 + 22), -2);
}

TEST_F(RemoteOperations, SetPresetWritesOnlyItsRecord) {
    struct Case {
        int16_t number;
        size_t firstByte;  // payload offset of the record
    };
    // Presets count from 1 and the records are 37 bytes long from payload offset 32, so number 8
    // starts at 32 + 7 * 37 = 291. First and last are tried to catch errors at either end of the
    // table.
    for (Case c : {Case{1, 32}, Case{8, 291}}) {
        Bytes settings;
        ScriptedServer server([&](Peer& p) {
            acceptOpen(p);
            p.read(19);
            p.write(statusReply(settingsStatus()));
            settings = p.read(330);
        });
        int16_t handle = openOn(server);
        // Zeroing matters because all 37 bytes are compared, including those after the short name.
        CameraPreset preset{};
        preset.pan = 0;
        preset.tilt = 0;
        preset.zoom = 40;
        std::strcpy(preset.name, "door");
        EXPECT_EQ(VZSETPRESET(handle, &preset, c.number), VZERR_OK);
        server.join();
        Bytes expected = settingsFrameFrom(settingsStatus());
        CameraPreset device = preset;
        // Caller pan 0 and tilt 0 are 650 and 289 in device units; zoom is sent unchanged.
        device.pan = 650;
        device.tilt = 289;
        std::memcpy(expected.data() + 2 + c.firstByte, &device, 37);
        EXPECT_EQ(settings, expected) << "preset " << c.number;
        EXPECT_EQ(c.firstByte + 36, c.number == 8 ? 327u : 68u);
        EXPECT_EQ(+preset.pan, 0);  // the caller's record is left alone
        closeHandle(handle);
    }
}

TEST_F(RemoteOperations, PresetsAreCopiedFromTheStatusAndConverted) {
    StatusFields s = settingsStatus();
    CameraPreset devicePresets[8] = {};
    for (int i = 0; i < 8; ++i) {
        devicePresets[i].pan = 650;
        devicePresets[i].tilt = 289;
        devicePresets[i].zoom = static_cast<int16_t>(i);
        std::snprintf(devicePresets[i].name, sizeof devicePresets[i].name, "p%d", i);
    }
    std::memcpy(s.presets, devicePresets, sizeof devicePresets);
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        // The reply depends on the right query. With any other request the script ends without
        // answering, and the preset call below cannot succeed.
        if (p.read(19) == commandFrame(65, 1)) p.write(statusReply(s));
    });
    int16_t handle = openOn(server);
    CameraPreset presets[8];
    EXPECT_EQ(VZGETPRESET(handle, presets), VZERR_OK);
    server.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(+presets[i].pan, 0);
        EXPECT_EQ(+presets[i].tilt, 0);
        EXPECT_EQ(+presets[i].zoom, i);
        EXPECT_STREQ(presets[i].name, devicePresets[i].name);
    }
}

TEST_F(RemoteOperations, MovePresetSendsTheZeroBasedIndex) {
    Bytes command;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        command = p.read(19);
    });
    int16_t handle = openOn(server);
    EXPECT_EQ(VZMOVEPRESET(handle, 8), VZERR_OK);
    server.join();
    EXPECT_EQ(command, commandFrame(34, 7));
}

// Taking the lock sends command 33 with 1 and then a status query, whose flags decide the result.
// Releasing sends 33 with 0 and asks nothing. The release is expected to succeed even in the round
// where the lock was refused.
TEST_F(RemoteOperations, LockAsksTheServerAndReleaseReadsNothing) {
    struct Case {
        uint8_t flags;
        int16_t expected;
    };
    // 0x02 sets just the bit that means locked, and 0xFD sets every other bit, which shows that
    // the rest of the flags have no say.
    for (Case c : {Case{0x02, VZERR_LOCKED}, Case{0xFD, VZERR_OK}}) {
        Bytes take, query, release;
        bool silentAfterRelease = false;
        ScriptedServer server([&](Peer& p) {
            acceptOpen(p);
            take = p.read(19);
            query = p.read(19);
            StatusFields s;
            s.flags = c.flags;
            p.write(statusReply(s));
            release = p.read(19);
            silentAfterRelease = p.readsEndOfStream();
        });
        int16_t handle = openOn(server);
        EXPECT_EQ(VZLOCK(handle, 1), c.expected);
        EXPECT_EQ(VZLOCK(handle, 0), VZERR_OK);
        closeHandle(handle);
        server.join();
        EXPECT_EQ(take, commandFrame(33, 1));
        EXPECT_EQ(query, commandFrame(65, 0));
        EXPECT_EQ(release, commandFrame(33, 0));
        EXPECT_TRUE(silentAfterRelease);
    }
}

TEST_F(RemoteOperations, StatusReplyIsJudgedByItsTypeByteAlone) {
    struct Case {
        uint8_t type;
        int16_t expected;
    };
    for (Case c : {Case{12, VZERR_OK}, Case{11, VZERR_RECEIVE}}) {
        ScriptedServer server([&](Peer& p) {
            acceptOpen(p);
            p.read(19);
            StatusFields s;
            s.replyType = c.type;
            s.zoom = 9;
            p.write(statusReply(s));
        });
        int16_t handle = openOn(server);
        CameraPosition position{7, 7, 7};
        EXPECT_EQ(VZGETCAMERAPOS(handle, &position), c.expected);
        server.join();
        // A refused reply must leave the caller's struct as it was, so zoom keeps its 7 instead of
        // taking the 9 that the reply carried.
        EXPECT_EQ(+position.zoom, c.expected == VZERR_OK ? 9 : 7);
        closeHandle(handle);
    }
}

// A stream socket may deliver a reply in pieces, so the reader has to keep collecting until the
// whole status is there; the first piece here is a single byte.
TEST_F(RemoteOperations, StatusSplitByTheNetworkIsGathered) {
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        StatusFields s;
        s.zoom = 77;
        p.writeSplit(statusReply(s), {1, 6, 200});
    });
    int16_t handle = openOn(server);
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    server.join();
    EXPECT_EQ(+position.zoom, 77);
}

TEST_F(RemoteOperations, ServerClosingMidStatusGivesReceiveFailureAndHandleStaysOpen) {
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        Bytes reply = statusReply({});
        // 100 bytes is well short of a full status, which is at least 12 + 40 + 316 = 368 bytes
        // long, so the reader is still waiting for more when the stream ends.
        p.write(Bytes(reply.begin(), reply.begin() + 100));
    });
    int16_t handle = openOn(server);
    CameraPosition position{1, 2, 3};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_RECEIVE);
    EXPECT_EQ(+position.zoom, 3);
    // The broken connection stays the handle's until it is closed.
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_RECEIVE);
    server.join();
}

}  // namespace
}  // namespace vz::test
