// A camera server stand-in on a real loopback socket: it accepts one
// connection and runs a script against it on its own thread. Every read has
// a bound, so a script waiting for bytes that never come ends instead of
// hanging the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vz::test {

using Bytes = std::vector<uint8_t>;

class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) {}
    // Exactly count bytes, or fewer when the client closes or the bound passes.
    Bytes read(size_t count);
    // True when the client closes the connection, having sent nothing more.
    bool readsEndOfStream();
    // True when nothing arrives within waitMs.
    bool staysSilent(int waitMs);
    void write(const Bytes& bytes);
    // Sends the pieces with a pause between them, so that they arrive apart.
    void writeSplit(const Bytes& bytes, const std::vector<size_t>& cuts, int pauseMs = 20);
    void close();

  private:
    int fd_;
};

class ScriptedServer {
  public:
    using Script = std::function<void(Peer&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return port_; }
    // The camera name that reaches this server: "127.0.0.1:<port>".
    std::string name() const;
    // Waits (bounded) until the script has finished.
    void join();
    // Stops waiting for a connection that will not come, then joins.
    void abandon();

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// A port on which nothing listens (bound once, then closed).
uint16_t closedPort();

// Message builders and readers of the camera protocol, written out from the
// byte layout rather than taken from the library.
struct StatusFields {
    uint8_t flags = 0;
    int16_t pan = 0, tilt = 0, zoom = 0;
    int16_t word40 = 0, word50 = 0;
    int16_t options[8] = {};  // CameraOptions order
    uint8_t presets[296] = {};
    uint8_t replyType = 12;
};
Bytes statusReply(const StatusFields& fields);
Bytes captureReply(uint32_t dataLength, const Bytes& data);
Bytes commandFrame(uint8_t code, int16_t p1 = 0, int16_t p2 = 0, int16_t p3 = 0);

// The opening exchange: reads the 41-byte hello and the 19-byte start
// command and answers with the given status. Returns the hello frame.
Bytes acceptOpen(Peer& peer, const StatusFields& status = {});

inline int16_t le16(const Bytes& b, size_t offset) {
    return static_cast<int16_t>(b[offset] | (b[offset + 1] << 8));
}

}  // namespace vz::test
