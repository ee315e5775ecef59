#include "vzcamd/protocol_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstring>
#include <string>

namespace vzcamd {

namespace {

// The error the socket holds, such as ECONNRESET, or 0.
int pendingSocketError(asio::ip::tcp::socket& socket) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return 0;
    return error;
}

}  // namespace

ProtocolConnection::ProtocolConnection(asio::ip::tcp::socket socket,
                                       ProtocolConnectionContext& context, ControlClient client,
                                       std::string peer, ClosedCallback onClosed)
    : socket_(std::move(socket)),
      context_(context),
      client_(std::move(client)),
      peer_(std::move(peer)),
      mayControl_(context.camera.cameraControl().mayControl(client_)),
      onClosed_(std::move(onClosed)) {}

void ProtocolConnection::start() {
    logAt(LogLevel::info, "client ", peer_, " connected", mayControl_ ? "" : " (watch only)");
    ++context_.quickClients;  // until it asks for a frame
    // Replies are written until the socket is full, not in blocking writes.
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) {
        close(LogLevel::warn, "cannot make the socket non-blocking: " + ec.message());
        return;
    }
    gathered_.reserve(GATHER_LIMIT);
    context_.deadlines.note(connectedAt_ + context_.idleTimeout);
    readMore();
}

void ProtocolConnection::close(LogLevel level, std::string_view reason) {
    if (closed_) return;
    closed_ = true;
    alive_->store(false);
    statusTimer_.cancel();
    if (!asksForFrames_) --context_.quickClients;
    logAt(level, "client ", peer_, " closed: ", reason);
    if (context_.camera.cameraControl().releaseClaim(client_)) {
        logAt(LogLevel::info, "client ", peer_, " control lock freed");
    }
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    output_.clear();
    outputBytes_ = 0;
    if (onClosed_) {
        ClosedCallback callback = std::move(onClosed_);
        onClosed_ = nullptr;
        callback(this);
    }
}

std::optional<ProtocolConnection::Clock::time_point> ProtocolConnection::checkDeadlines(
    Clock::time_point now) {
    if (closed_) return std::nullopt;
    const auto idle = context_.idleTimeout;
    std::optional<Clock::time_point> earliest;
    auto open = [&](Clock::time_point deadline) {
        if (!earliest || deadline < *earliest) earliest = deadline;
    };
    if (partialFrameSince_) {
        if (now - *partialFrameSince_ >= idle) {
            close(LogLevel::warn, "incomplete frame, then silence");
            return std::nullopt;
        }
        open(*partialFrameSince_ + idle);
    }
    if (!helloSeen_) {
        // A connection that never says hello would hold its place for ever.
        if (now - connectedAt_ >= idle) {
            close(LogLevel::warn, "no hello within the idle time");
            return std::nullopt;
        }
        open(connectedAt_ + idle);
    }
    if (!output_.empty()) {
        if (now - lastWriteProgress_ >= idle) {
            close(LogLevel::warn, "client stopped reading its replies");
            return std::nullopt;
        }
        open(lastWriteProgress_ + idle);
    }
    return earliest;
}

void ProtocolConnection::closeIfFinished() {
    if (!peerFinished_ || closed_ || waitingForCamera_) return;
    if (inputSize_ > 0) {
        close(LogLevel::warn, "closed by the client in the middle of a frame");
    } else if (output_.empty()) {
        close(LogLevel::info, "closed by the client");
    }
}

void ProtocolConnection::watchForReset() {
    if (closed_ || watchingForReset_) return;
    watchingForReset_ = true;
    // Completes on an error or hang-up of the socket, not on data or on
    // the client's end of stream: a half-closed client is still answered.
    socket_.async_wait(
        asio::ip::tcp::socket::wait_error, [self = shared_from_this()](const asio::error_code& ec) {
            self->watchingForReset_ = false;
            if (self->closed_ || ec) return;
            const int error = pendingSocketError(self->socket_);
            if (error != 0) {
                self->close(LogLevel::info, "connection lost: " + std::string(strerror(error)));
            } else if (self->waitingForCamera_) {
                self->watchForReset();
            }
        });
}

void ProtocolConnection::readMore() {
    if (waitingForCamera_) watchForReset();
    if (closed_ || reading_ || waitingForCamera_) return;
    if (peerFinished_) {
        closeIfFinished();
        return;
    }
    reading_ = true;
    socket_.async_read_some(asio::buffer(input_ + inputSize_, INPUT_SIZE - inputSize_),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                self->reading_ = false;
                                if (self->closed_) return;
                                if (ec) {
                                    if (ec == asio::error::eof) {
                                        // Requests already received are still
                                        // answered before the connection ends.
                                        self->peerFinished_ = true;
                                        self->processInput();
                                    } else {
                                        self->close(LogLevel::info, "read failed: " + ec.message());
                                    }
                                    return;
                                }
                                self->inputSize_ += n;
                                self->processInput();
                            });
}

void ProtocolConnection::processInput() {
    size_t start = 0;
    while (!closed_ && !waitingForCamera_) {
        size_t payloadLength = 0;
        const FrameState state = peekFrame(input_ + start, inputSize_ - start, payloadLength);
        if (state == FrameState::incomplete) break;
        if (state == FrameState::badLength) {
            close(LogLevel::warn, "frame length " +
                                      std::to_string(vz::wire::getU16(input_ + start)) +
                                      " outside 1.." + std::to_string(vz::wire::MAX_PAYLOAD));
            return;
        }
        const DecodedRequest request = decodeRequest(input_ + start + 2, payloadLength);
        start += payloadLength + 2;
        partialFrameSince_.reset();
        handleRequest(request);
    }
    if (closed_) return;
    std::memmove(input_, input_ + start, inputSize_ - start);
    inputSize_ -= start;
    // A started frame must be finished within the idle time; a frame that
    // waits behind a camera request is the server's delay, not the client's.
    if (inputSize_ > 0 && !waitingForCamera_) {
        if (!partialFrameSince_) {
            partialFrameSince_ = Clock::now();
            context_.deadlines.note(*partialFrameSince_ + context_.idleTimeout);
        }
    } else {
        partialFrameSince_.reset();
    }
    readMore();
}

void ProtocolConnection::enqueue(std::vector<uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    const uint8_t* data = owned->data();
    const size_t size = owned->size();
    enqueueChunk(std::move(owned), data, size);
}

void ProtocolConnection::enqueueCaptureReply(const CameraFrame& frame) {
    const size_t frameBytes = frame.byteCount();
    // Judged whole, so that a reply is queued entire or not at all.
    if (closed_ || !roomFor(vz::wire::CAPTURE_REPLY_HEADER_SIZE + frameBytes)) return;
    struct Header {
        uint8_t bytes[vz::wire::CAPTURE_REPLY_HEADER_SIZE];
    };
    auto header = std::make_shared<Header>();
    vz::wire::putCaptureReplyHeader(header->bytes, static_cast<uint32_t>(frameBytes));
    const uint8_t* headerBytes = header->bytes;
    queueChunk(std::move(header), headerBytes, vz::wire::CAPTURE_REPLY_HEADER_SIZE);
    // One write carries both, as it carried the reply when it was one buffer.
    if (frameBytes > 0) queueChunk(frame.pixels, frame.data(), frameBytes);
    writeMore();
}

bool ProtocolConnection::roomFor(size_t size) {
    if (outputBytes_ + size <= context_.outputLimit) return true;
    close(LogLevel::warn,
          "more than " + std::to_string(context_.outputLimit) + " bytes of replies unread");
    return false;
}

void ProtocolConnection::enqueueChunk(std::shared_ptr<const void> owner, const uint8_t* data,
                                      size_t size) {
    if (closed_ || !roomFor(size)) return;
    queueChunk(std::move(owner), data, size);
    writeMore();
}

void ProtocolConnection::queueChunk(std::shared_ptr<const void> owner, const uint8_t* data,
                                    size_t size) {
    if (output_.empty()) {
        lastWriteProgress_ = Clock::now();
        context_.deadlines.note(lastWriteProgress_ + context_.idleTimeout);
    }
    outputBytes_ += size;
    output_.push_back(OutputChunk{std::move(owner), data, size});
}

size_t ProtocolConnection::gatherOutput(size_t limit) {
    gathered_.clear();
    size_t total = 0;
    size_t offset = outputOffset_;
    for (const OutputChunk& chunk : output_) {
        if (total == limit || gathered_.size() == GATHER_LIMIT) break;
        const size_t length = std::min(chunk.size - offset, limit - total);
        gathered_.push_back(asio::buffer(chunk.data + offset, length));
        total += length;
        offset = 0;
    }
    return total;
}

void ProtocolConnection::consumeOutput(size_t written) {
    lastWriteProgress_ = Clock::now();
    outputBytes_ -= written;
    while (written > 0) {
        const size_t left = output_.front().size - outputOffset_;
        if (written < left) {
            outputOffset_ += written;
            return;
        }
        written -= left;
        output_.pop_front();
        outputOffset_ = 0;
    }
}

size_t ProtocolConnection::turnBudget() const {
    if (context_.quickClients == 0) return STREAM_BUDGET;
    const size_t share = ROUND_BUDGET / (context_.writersWaiting + 1);
    return std::clamp(share, MIN_WRITE_BUDGET, WRITE_BUDGET);
}

void ProtocolConnection::writeMore() {
    if (closed_ || writing_) return;
    size_t budget = turnBudget();
    while (!output_.empty()) {
        if (budget == 0) {
            // Spent: the other connections have their turn first, and while
            // quick clients are connected, every request that has come
            // meanwhile before them. A timer due at once completes after the
            // loop has looked at the sockets, behind the reads it found; a
            // posted handler would run before that look.
            waitForTurn();
            return;
        }
        const size_t asked = gatherOutput(budget);
        asio::error_code ec;
        const size_t written = socket_.write_some(gathered_, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec) {
            close(LogLevel::info, "write failed: " + ec.message());
            return;
        }
        consumeOutput(written);
        budget -= written;
        if (written < asked) break;  // the socket is full
    }
    if (!output_.empty()) {
        startWaiting();
        socket_.async_wait(asio::ip::tcp::socket::wait_write,
                           [self = shared_from_this()](const asio::error_code& ec) {
                               self->stopWaiting();
                               if (self->closed_) return;
                               if (ec) {
                                   self->close(LogLevel::info, "write failed: " + ec.message());
                                   return;
                               }
                               self->writeMore();
                               self->closeIfFinished();
                           });
    }
    // Output that goes out at once is followed by the rest of the input, which
    // closes a finished client; closing here could cut short input not yet
    // compacted.
}

void ProtocolConnection::waitForTurn() {
    startWaiting();
    auto nextTurn = [self = shared_from_this()] {
        self->stopWaiting();
        self->writeMore();
        self->closeIfFinished();
    };
    if (context_.quickClients == 0) {
        // Only streams: the next turn as soon as the others have had theirs.
        asio::post(socket_.get_executor(), std::move(nextTurn));
        return;
    }
    yieldTimer_.expires_at(Clock::time_point{});  // long past
    yieldTimer_.async_wait(
        [nextTurn = std::move(nextTurn)](const asio::error_code&) { nextTurn(); });
}

void ProtocolConnection::setAsksForFrames(bool frames) {
    if (frames == asksForFrames_) return;
    asksForFrames_ = frames;
    if (frames) {
        --context_.quickClients;
    } else {
        ++context_.quickClients;
    }
}

void ProtocolConnection::startWaiting() {
    writing_ = true;
    ++context_.writersWaiting;
}

void ProtocolConnection::stopWaiting() {
    writing_ = false;
    --context_.writersWaiting;
}

}  // namespace vzcamd
