// One client connection: reads length-prefixed requests, answers them in
// order, and ends itself on bad input, on a stalled peer or on shutdown.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vzcamd/camera_control.h"
#include "vzcamd/camera_frame.h"
#include "vzcamd/deadline_timer.h"
#include "vzcamd/frame_buffers.h"
#include "vzcamd/logging.h"
#include "vzcamd/protocol_codec.h"

namespace vzcamd {

// What every connection shares, owned by the server.
struct ProtocolConnectionContext {
    // The camera, the lock and the rights, all through CameraControl.
    ProtocolCamera& camera;
    // Told of each deadline a connection takes on, so that it is checked.
    DeadlineTimer& deadlines;
    std::chrono::milliseconds idleTimeout;
    size_t outputLimit;  // bytes queued for one client before it is dropped
    // Connections with replies still to write, waiting for room in their
    // socket or for their next turn.
    size_t writersWaiting = 0;
    // Connections whose last request was not a capture (a status poller,
    // a client that has only said hello): while there is one, a streaming
    // connection's turn is its share of a round, so that their small replies
    // wait behind little; without one, streams write whole turns.
    size_t quickClients = 0;
};

class ProtocolConnection : public std::enable_shared_from_this<ProtocolConnection> {
  public:
    using Clock = std::chrono::steady_clock;
    // Runs once, when the connection has closed.
    using ClosedCallback = std::function<void(ProtocolConnection*)>;

    // Whether the client may control is asked once, here: its address
    // stays.
    ProtocolConnection(asio::ip::tcp::socket socket, ProtocolConnectionContext& context,
                       ControlClient client, std::string peer, ClosedCallback onClosed);

    void start();
    // Ends the connection with one log line; later calls do nothing.
    void close(LogLevel level, std::string_view reason);
    // Closes the connection when the hello, a started frame or a pending write
    // has not come within the idle time; else returns the earliest of those
    // deadlines still open, none when the connection waits for nothing.
    std::optional<Clock::time_point> checkDeadlines(Clock::time_point now);

    ClientId id() const { return client_.id; }
    const std::string& peer() const { return peer_; }

  private:
    // Input (protocol_connection.cpp).
    void readMore();
    // While a request waits for the camera nothing is read; a peer that
    // resets the connection meanwhile is noticed all the same, so that its
    // queued camera work is dropped.
    void watchForReset();
    // After the client's end of stream: closes once its last request is
    // answered and the answer sent.
    void closeIfFinished();
    void processInput();
    // Requests (request_handler.cpp).
    void handleRequest(const DecodedRequest& request);
    void handleCommand(const CommandRequest& command);
    void handleSettings(const SettingsRequest& settings);
    void handleCapture(const CaptureFormat& format);
    bool mayDrive(const char* what);
    void sendStatus();
    void sendStatusWhenCurrent();
    // Answers the status asked once nothing it waits for is left, or once
    // its bound has passed.
    void answerStatusWhenDue();
    // Runs the rest of the input once the camera has finished a request.
    CameraAccess::Done resumeWhenDone();
    // Counts a command of this client until the camera has finished it.
    CameraAccess::Done commandDone();
    // Output (protocol_connection.cpp).
    void enqueue(std::vector<uint8_t> bytes);
    // The capture reply: its header, then the frame's pixels as the core
    // shares them (the header alone, length 0, for a failed capture).
    void enqueueCaptureReply(const CameraFrame& frame);
    // False, with the connection closed, when size more bytes would pass the
    // output limit.
    bool roomFor(size_t size);
    void enqueueChunk(std::shared_ptr<const void> owner, const uint8_t* data, size_t size);
    // Queues without writing; the caller has judged the room.
    void queueChunk(std::shared_ptr<const void> owner, const uint8_t* data, size_t size);
    // Writes until the socket is full, the output is sent or this turn's
    // budget is spent; then waits for room or yields to the other clients.
    void writeMore();
    // This turn's share of the round.
    size_t turnBudget() const;
    // Counts the connection among the quick clients or not.
    void setAsksForFrames(bool frames);
    // Continues writing once the loop has served what came meanwhile.
    void waitForTurn();
    void startWaiting();
    void stopWaiting();
    // Gathers the queued output, up to limit bytes, for one write.
    size_t gatherOutput(size_t limit);
    void consumeOutput(size_t written);

    asio::ip::tcp::socket socket_;
    ProtocolConnectionContext& context_;
    const ControlClient client_;
    const std::string peer_;
    const bool mayControl_;
    ClosedCallback onClosed_;
    const Clock::time_point connectedAt_ = Clock::now();

    bool closed_ = false;
    // Cleared on close, read by the camera thread before it starts work
    // this client asked for.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    bool helloSeen_ = false;
    bool reading_ = false;
    bool watchingForReset_ = false;
    bool waitingForCamera_ = false;
    bool peerFinished_ = false;   // the client has sent all it will send
    bool asksForFrames_ = false;  // its last request was a capture

    // Room for two of the largest frames: one being completed, one behind.
    static constexpr size_t INPUT_SIZE = 2 * vz::wire::FRAME_BUFFER_SIZE;
    // While quick clients are connected, the bytes the connections with
    // replies to write send in one round of the loop, shared among them: a
    // status waits behind about one round, however many stream. Between a
    // floor, below which each write costs more than it carries, and the
    // ceiling of a whole turn, at which frames flow as fast as the socket
    // takes them.
    static constexpr size_t ROUND_BUDGET = 512 * 1024;
    static constexpr size_t MIN_WRITE_BUDGET = 16 * 1024;
    static constexpr size_t WRITE_BUDGET = 128 * 1024;
    // With no quick client, a stream's turn: more than a 640 x 480 x 24
    // frame, so that a frame leaves in one send where the socket has room
    // (a turn of 128 KiB took eight sends and as many loop wake-ups).
    static constexpr size_t STREAM_BUDGET = 1024 * 1024;
    // Queued replies one write gathers at most.
    static constexpr size_t GATHER_LIMIT = 16;
    uint8_t input_[INPUT_SIZE];
    size_t inputSize_ = 0;
    std::optional<Clock::time_point> partialFrameSince_;

    // One reply on its way, and what keeps its bytes alive: a frame is shared
    // with every client it answers, so the queue holds references.
    struct OutputChunk {
        std::shared_ptr<const void> owner;
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    std::deque<OutputChunk> output_;
    size_t outputOffset_ = 0;  // bytes of output_.front() already written
    size_t outputBytes_ = 0;   // bytes queued and not yet written
    std::vector<asio::const_buffer> gathered_;
    // A wait for room in the socket, or the next turn, is pending.
    bool writing_ = false;
    asio::steady_timer yieldTimer_{socket_.get_executor()};  // the next turn
    // Commands the client sent that the camera has not finished: they do not
    // hold up its requests, but a status waits for them, up to its bound.
    size_t commandsQueued_ = 0;
    bool statusAsked_ = false;    // a status waits to be answered
    bool statusOverdue_ = false;  // its bound has passed
    bool refreshAsked_ = false;   // a fresh reading was asked for it
    asio::steady_timer statusTimer_{socket_.get_executor()};
    Clock::time_point lastWriteProgress_{};
};

}  // namespace vzcamd
