// Faults under the library: a server killed during a frame, a client killed
// during one, the camera's terminal gone under a move, the profile directory
// made read-only and the disk full during a save. Each gives its code or the
// server's logged error, loses no stored setting and leaves the rest working.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/vzcam.h"
#include "protocol/wire_format.h"
#include "tests/server/server_process.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_camera.h"

namespace {

using namespace std::chrono_literals;
using vz::test_support::ChildProcess;
using vzcamd_test::RawClient;
using vzcamd_test::ServerProcess;
using vzcamd_test::TempDir;

const CaptureFormat kLargest{15, 2, 0, 0};
// The children below end themselves (alarm) well within this.
constexpr auto kChildLimit = 60s;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VZCAM_PROFILE_DIR", profile_.path().c_str(), 1);
        setenv("VZCAM_COM1", "sim", 1);
        setenv("VZCAM_VIDEO", "sim", 1);
    }
    void TearDown() override {
        for (int16_t h = 0; h < VZ_SLOT_COUNT; ++h) VZCLOSE(h);
    }
    std::string profileFile() const { return (profile_.path() / "LUMAVEX.INI").string(); }

    // A local handle on the simulated camera.
    int16_t openLocal(const char* name = "COM1") {
        int16_t handle = -1;
        EXPECT_EQ(VZOPEN(name, nullptr, 0, &handle), VZERR_OK);
        return handle;
    }
    static bool captures(int16_t handle) {
        std::vector<uint8_t> frame(VZ_FRAME_MAX_BYTES);
        return VZCAPTUREVIDEO(handle, &kLargest, frame.data()) == VZERR_OK;
    }

    TempDir profile_;
};

// A server that answers the open on the listener, then dies by SIGKILL a
// third of the way through the first frame.
int serveThenDie(int listener) {
    alarm(30);  // never outlives a stuck test
    int client = accept(listener, nullptr, nullptr);
    auto readExactly = [&](size_t n) {
        std::vector<uint8_t> in(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(client, in.data() + got, n - got, 0);
            if (r <= 0) _exit(1);
            got += static_cast<size_t>(r);
        }
    };
    readExactly(41 + 19);  // hello, start
    uint8_t status[vz::wire::STATUS_REPLY_SIZE] = {};
    status[vz::wire::STATUS_REPLY_TYPE_OFFSET] = vz::wire::MSG_STATUS;
    send(client, status, sizeof status, MSG_NOSIGNAL);
    readExactly(20);  // the capture request
    uint8_t header[vz::wire::CAPTURE_REPLY_HEADER_SIZE] = {};
    header[vz::wire::CAPTURE_REPLY_TYPE_OFFSET] = vz::wire::MSG_CAPTURE;
    vz::wire::putU32(header + vz::wire::CAPTURE_REPLY_LENGTH_OFFSET, VZ_FRAME_MAX_BYTES);
    send(client, header, sizeof header, MSG_NOSIGNAL);
    std::vector<uint8_t> part(VZ_FRAME_MAX_BYTES / 3, 0x5A);
    send(client, part.data(), part.size(), MSG_NOSIGNAL);
    raise(SIGKILL);
    return 2;
}

// That server in a process of its own, on a free loopback port.
ChildProcess startDyingServer(uint16_t& port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ChildProcess child = ChildProcess::fork([listener] { return serveThenDie(listener); });
    close(listener);
    return child;
}

TEST_F(Faults, ServerKilledDuringAFrame) {
    uint16_t port = 0;
    ChildProcess server = startDyingServer(port);
    ASSERT_TRUE(server.started());
    const std::string name = "127.0.0.1:" + std::to_string(port);
    int16_t remote = -1;
    ASSERT_EQ(VZOPEN(name.c_str(), "dying", 0, &remote), VZERR_OK);
    std::vector<uint8_t> frame(VZ_FRAME_MAX_BYTES, 0);
    EXPECT_EQ(VZCAPTUREVIDEO(remote, &kLargest, frame.data()), VZERR_RECEIVE);
    const int status = server.wait(kChildLimit).value_or(0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The broken handle keeps answering codes and closes normally.
    CameraPosition position;
    int16_t again = VZGETCAMERAPOS(remote, &position);
    EXPECT_TRUE(again == VZERR_SEND || again == VZERR_RECEIVE) << again;
    // The rest works: a local handle, and a remote one on a live server.
    int16_t local = openLocal(nullptr);
    EXPECT_TRUE(captures(local));
    EXPECT_EQ(VZCLOSE(remote), VZERR_OK);
    ServerProcess live;
    ASSERT_TRUE(live.started());
    int16_t fresh = -1;
    ASSERT_EQ(VZOPEN(live.cameraName().c_str(), "fresh", 0, &fresh), VZERR_OK);
    EXPECT_TRUE(captures(fresh));
}

TEST_F(Faults, ClientKilledDuringAFrame) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    const uint16_t port = server.port();
    ChildProcess client = ChildProcess::fork([port] {
        alarm(30);
        RawClient raw(port, 4096);
        std::vector<uint8_t> reply;
        if (!raw.sendHello("doomed") || !raw.sendCommand(vz::wire::RCODE_START) ||
            !raw.receiveExactly(vz::wire::STATUS_REPLY_SIZE, reply))
            _exit(1);
        // Holds the control lock, asks for the largest frame, reads a little
        // of it and dies.
        raw.sendCommand(vz::wire::RCODE_LOCK, 1);
        raw.sendFrame(vzcamd_test::capturePayload(15, 2));
        raw.receiveExactly(1000, reply);
        raise(SIGKILL);
        return 2;
    });
    ASSERT_TRUE(client.started());
    const std::optional<int> status = client.wait(kChildLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    // The server logged the end of that connection and still serves: the
    // lock went with its holder, frames and moves work for the next client.
    EXPECT_TRUE(server.waitForLog("closed")) << server.log();
    int16_t remote = -1;
    ASSERT_EQ(VZOPEN(server.cameraName().c_str(), "next", 0, &remote), VZERR_OK);
    EXPECT_EQ(VZLOCK(remote, 1), VZERR_OK);
    EXPECT_TRUE(captures(remote));
    CameraPosition position{100, 50, 10};
    EXPECT_EQ(VZSETCAMERAPOS(remote, &position), VZERR_OK);
    EXPECT_EQ(VZGETCAMERAPOS(remote, &position), VZERR_OK);
}

TEST_F(Faults, CameraTerminalClosedUnderAMove) {
    vz::devices::testing::SimProgram camera({});
    ASSERT_FALSE(camera.path().empty());
    setenv("VZCAM_COM1", camera.path().c_str(), 1);
    int16_t handle = openLocal();
    CameraOptions options;
    ASSERT_EQ(VZGETCAMERAOPT(handle, &options), VZERR_OK);
    CameraPosition target{400, 150, 100};
    ASSERT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    std::this_thread::sleep_for(500ms);  // the move is under way
    CameraPosition before;
    ASSERT_EQ(VZGETCAMERAPOS(handle, &before), VZERR_OK);
    EXPECT_EQ(camera.stop(), 0);  // the terminal goes away

    // Reads fall back on the last position, commands still answer, the
    // timer goes on without a camera, and nothing hangs.
    CameraPosition after;
    EXPECT_EQ(VZGETCAMERAPOS(handle, &after), VZERR_OK);
    EXPECT_EQ(after.pan, before.pan);
    EXPECT_EQ(VZCONTROL(handle, VZCTRL_STOP), VZERR_OK);
    EXPECT_EQ(VZSETCAMERAPOS(handle, &target), VZERR_OK);
    std::this_thread::sleep_for(300ms);
    // Settings still reach the profile; frames still come.
    options.panSpeed = 432;
    EXPECT_EQ(VZSETCAMERAOPT(handle, &options), VZERR_OK);
    EXPECT_NE(readFile(profileFile()).find("PanSpeed=432"), std::string::npos);
    EXPECT_TRUE(captures(handle));
    EXPECT_EQ(VZCLOSE(handle), VZERR_OK);

    // The camera is gone: a new open says so; another camera opens.
    int16_t none = -1;
    EXPECT_EQ(VZOPEN("COM1", nullptr, 0, &none), VZERR_CAMERAOPEN);
    setenv("VZCAM_COM1", "sim", 1);
    int16_t fresh = openLocal();
    ASSERT_EQ(VZGETCAMERAOPT(fresh, &options), VZERR_OK);
    EXPECT_EQ(options.panSpeed, 432);
}

// A small tmpfs over a directory of its own; needs root.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& dir, const char* size = "size=256k") : dir_(dir) {
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool setReadOnly(bool readOnly) {
        unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return mount("tmpfs", dir_.c_str(), "tmpfs", flags, nullptr) == 0;
    }
    // Fills the disk to the last byte; returns the filler's path.
    std::string fill() const {
        std::string path = dir_ + "/filler";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::vector<char> block(4096, 'x');
        if (f != nullptr) {
            while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
            }
            while (std::fputc('x', f) != EOF && std::fflush(f) == 0) {
            }
            std::fclose(f);
        }
        return path;
    }

  private:
    std::string dir_;
    bool mounted_ = false;
};

TEST_F(Faults, ProfileDirectoryReadOnlyDuringASave) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    SmallDisk disk(profile_.path().string());
    ASSERT_TRUE(disk.mounted());
    int16_t handle = openLocal();
    CameraOptions options;
    ASSERT_EQ(VZGETCAMERAOPT(handle, &options), VZERR_OK);
    options.panSpeed = 321;
    ASSERT_EQ(VZSETCAMERAOPT(handle, &options), VZERR_OK);
    const std::string stored = readFile(profileFile());
    ASSERT_NE(stored.find("PanSpeed=321"), std::string::npos);

    ASSERT_TRUE(disk.setReadOnly(true));
    options.panSpeed = 777;
    EXPECT_EQ(VZSETCAMERAOPT(handle, &options), VZERR_OK);
    CameraPreset preset{10, 20, 30, "Window"};
    EXPECT_EQ(VZSETPRESET(handle, &preset, 2), VZERR_OK);
    CameraOptions now;
    ASSERT_EQ(VZGETCAMERAOPT(handle, &now), VZERR_OK);
    EXPECT_EQ(now.panSpeed, 777);                // memory keeps the new values
    EXPECT_EQ(readFile(profileFile()), stored);  // the file keeps the stored ones

    ASSERT_TRUE(disk.setReadOnly(false));
    options.panSpeed = 888;
    EXPECT_EQ(VZSETCAMERAOPT(handle, &options), VZERR_OK);
    const std::string saved = readFile(profileFile());
    EXPECT_NE(saved.find("PanSpeed=888"), std::string::npos);
    EXPECT_NE(saved.find("Window"), std::string::npos);
}

TEST_F(Faults, FullDiskDuringASave) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    SmallDisk disk(profile_.path().string(), "size=64k");
    ASSERT_TRUE(disk.mounted());
    int16_t handle = openLocal();
    CameraPreset preset{-100, 50, 40, "Door"};
    ASSERT_EQ(VZSETPRESET(handle, &preset, 1), VZERR_OK);
    const std::string stored = readFile(profileFile());
    ASSERT_NE(stored.find(",Door"), std::string::npos);

    const std::string filler = disk.fill();
    CameraPreset other{200, -50, 90, "Gate"};
    EXPECT_EQ(VZSETPRESET(handle, &other, 2), VZERR_OK);
    EXPECT_EQ(readFile(profileFile()), stored);  // never torn, never empty
    CameraPreset presets[VZ_PRESET_COUNT];
    ASSERT_EQ(VZGETPRESET(handle, presets), VZERR_OK);
    EXPECT_STREQ(presets[1].name, "Gate");

    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(VZSETPRESET(handle, &other, 2), VZERR_OK);
    const std::string saved = readFile(profileFile());
    EXPECT_NE(saved.find(",Door"), std::string::npos);
    EXPECT_NE(saved.find(",Gate"), std::string::npos);
}

}  // namespace

namespace {

// The eight option lines of the profile, in the file's order.
std::vector<std::string> optionLines(const std::string& text) {
    static const char* const keys[] = {
        "PanSpeed=",  "TiltSpeed=",   "ZoomSpeed=",        "ShutterSpeed=",
        "AutoFocus=", "LightAdjust=", "AutoWhiteBalance=", "WideConverter="};
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        for (const char* key : keys) {
            if (line.rfind(key, 0) == 0) lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> temporaryFiles(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// A process changing all eight options back and forth is killed at random
// moments: the file always holds one whole change, never a mix, and the
// temporary files of the killed writers are gone after the next save.
TEST_F(Faults, KilledDuringOptionChangesTheProfileIsNeverTorn) {
    const CameraOptions first{100, 200, 3, 1, 0, 1, 0, 1};
    const CameraOptions second{900, 800, 7, 2, 1, 0, 1, 0};
    int16_t handle = openLocal();
    ASSERT_EQ(VZSETCAMERAOPT(handle, &first), VZERR_OK);
    const std::vector<std::string> firstLines = optionLines(readFile(profileFile()));
    ASSERT_EQ(VZSETCAMERAOPT(handle, &second), VZERR_OK);
    const std::vector<std::string> secondLines = optionLines(readFile(profileFile()));
    ASSERT_EQ(firstLines.size(), 8u);
    VZCLOSE(handle);

    std::srand(12345);
    for (int round = 0; round < 25; ++round) {
        ChildProcess writer = ChildProcess::fork([&] {
            alarm(30);
            int16_t h = -1;
            if (VZOPEN("COM1", nullptr, 0, &h) != VZERR_OK) return 1;
            for (;;) {
                VZSETCAMERAOPT(h, &first);
                VZSETCAMERAOPT(h, &second);
            }
        });
        ASSERT_TRUE(writer.started());
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + std::rand() % 20000));
        writer.kill();
        const std::vector<std::string> now = optionLines(readFile(profileFile()));
        EXPECT_TRUE(now == firstLines || now == secondLines)
            << "round " << round << ": " << ::testing::PrintToString(now);
    }
    handle = openLocal();
    ASSERT_EQ(VZSETCAMERAOPT(handle, &first), VZERR_OK);
    EXPECT_EQ(VzLastSettingsSave(), 0);
    EXPECT_EQ(temporaryFiles(profile_.path()), std::vector<std::string>{});
}

}  // namespace
