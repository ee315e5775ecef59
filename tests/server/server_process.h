// A vzcamd process for one test, stopped however the test ends, and raw
// protocol clients for the cases the library never sends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vzcamd_test {

using namespace std::chrono_literals;

using vz::test_support::TempDir;
// One variable set for the server: name and value.
using ServerEnv = vz::test_support::Environment::value_type;

// Whether a ServerProcess adds its own arguments to the test's.
enum class ServerDefaults {
    added,  // --listen 127.0.0.1:0, --camera sim unless given, --log-level debug
    none,   // the test's arguments alone
};

class ServerProcess {
  public:
    // Starts vzcamd --listen 127.0.0.1:0 with the given further arguments
    // (--camera sim unless a --camera is among them) and its profile in a
    // private directory (unless the environment names VZCAM_PROFILE_DIR),
    // and reads the bound port from its first line.
    // The library's remote calls wait without limit; a server still running
    // after the lifetime is killed, so that every such wait ends.
    // launcher: a command line the server runs under (prlimit ... --), found
    // on the PATH.
    explicit ServerProcess(std::vector<std::string> arguments = {},
                           std::vector<ServerEnv> environment = {},
                           std::chrono::milliseconds lifetime = 60s,
                           std::vector<std::string> launcher = {},
                           ServerDefaults defaults = ServerDefaults::added);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // The port of a front end from its line after the first ("http
    // 127.0.0.1:PORT"), read when --http-listen (--onvif-listen) is among
    // the arguments, "visca-ip" and "visca-tcp" when theirs are; 0 when
    // there is none.
    uint16_t frontEndPort(const std::string& name) const;
    uint16_t httpPort() const { return frontEndPort("http"); }
    // The bound address from the first line, "127.0.0.1:PORT" or
    // "[::1]:PORT": the camera name of a remote handle.
    std::string cameraName() const;
    const std::filesystem::path& profileDir() const { return profileDir_.path(); }
    pid_t pid() const { return child_.pid(); }

    // All the server has logged so far.
    std::string log() const;
    // Waits, bounded, until the log holds the text.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) const;
    // Sends the signal and waits, bounded, for the exit; returns the exit
    // status as waitpid reports it, or -1 when it did not exit in time.
    int stop(int signalNumber, std::chrono::milliseconds limit = 10s);
    // The server's resident memory in KiB, from /proc.
    long residentKiB() const;

  private:
    void watchLifetime(std::chrono::milliseconds lifetime);

    TempDir profileDir_;
    TempDir logDir_;
    vz::test_support::ChildProcess child_;
    uint16_t port_ = 0;
    std::map<std::string, uint16_t> frontEndPorts_;
    std::string boundAddress_;
    std::mutex mutex_;  // ending_ between the test and the watchdog
    std::condition_variable ended_;
    bool ending_ = false;
    std::thread watchdog_;
};

// What a vzcamd that ran to its end left: its exit code (-1 when it had to
// be killed) and its two outputs.
using FinishedServer = vz::test_support::RunResult;

// Runs vzcamd with exactly these arguments (its profile in a private
// directory) and waits, bounded, for it to exit by itself.
FinishedServer runServerToEnd(const std::vector<std::string>& arguments,
                              const std::vector<ServerEnv>& environment = {},
                              std::chrono::milliseconds limit = 20s);

// A blocking loopback socket with bounded waits.
class RawClient {
  public:
    // receiveBuffer: SO_RCVBUF set before connecting, 0 for the default.
    explicit RawClient(uint16_t port, int receiveBuffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends all bytes; false when the connection refuses them.
    bool sendBytes(const std::vector<uint8_t>& bytes);
    // A frame: the u16 length, then the payload.
    bool sendFrame(const std::vector<uint8_t>& payload);
    bool sendHello(const std::string& text = "test");
    bool sendCommand(uint8_t code, int16_t p1 = 0, int16_t p2 = 0, int16_t p3 = 0);
    // Reads exactly n bytes within the limit; false on close, error or time.
    bool receiveExactly(size_t n, std::vector<uint8_t>& out, std::chrono::milliseconds limit = 10s);
    // A status query and its 368-byte reply.
    bool queryStatus(std::vector<uint8_t>& reply, std::chrono::milliseconds limit = 10s);
    // True when the server ends the connection within the limit; bytes it
    // sends before that are read and dropped.
    bool closedByServer(std::chrono::milliseconds limit = 10s);

  private:
    int fd_ = -1;
};

// A loopback port this test holds listening, so that a server cannot bind
// it; port() is 0 when it could not be had.
class HeldPort {
  public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A file's whole text, empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);
// Waits, bounded, until the file holds the text.
bool waitForText(const std::filesystem::path& path, const std::string& text,
                 std::chrono::milliseconds limit = 10s);

// The statusFlags byte of a status reply.
uint8_t statusFlags(const std::vector<uint8_t>& reply);
// Queries status until the flags equal the expected ones, within the limit;
// reply holds the last status read.
bool flagsBecome(RawClient& client, uint8_t expected, std::vector<uint8_t>& reply,
                 std::chrono::milliseconds limit = 10s);

std::vector<uint8_t> helloPayload(const std::string& text);
std::vector<uint8_t> commandPayload(uint8_t code, int16_t p1 = 0, int16_t p2 = 0, int16_t p3 = 0);
std::vector<uint8_t> capturePayload(int16_t sizeIndex, int16_t depthIndex);

}  // namespace vzcamd_test
