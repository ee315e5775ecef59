/*
 * Serves one client connection: received bytes collect in input_, are cut into frames that begin
 * with a two-byte length, and go to handleRequest one at a time, while replies queue in output_
 * until the socket takes them. At most one read and one write are under way, and each completion
 * starts the next. While waitingForCamera_ is set, both parsing and reading pause, so requests are
 * handled in order. The completion handlers hold a shared pointer to the session and check closed_
 * before touching its state, because close may have run in between.
 */
#include "session.h"

#include <sys/socket.h>

#include <algorithm>
#include <asio/write.hpp>
#include <cstring>
#include <string>

namespace vzcamd {

namespace {

// The error the socket holds, such as ECONNRESET, or 0.
int pendingSocketError(asio::ip::tcp::socket& socket) {
    // Reading SO_ERROR also clears it, so the value can be had only once. A query that fails
    // counts as no error.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return 0;
    return error;
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, SessionContext& context, ClientId id,
                 std::string peer, bool mayControl, ClosedCallback onClosed)
    : socket_(std::move(socket)),
      context_(context),
      id_(id),
      peer_(std::move(peer)),
      mayControl_(mayControl),
      onClosed_(std::move(onClosed)) {}

// The session must already be owned by a shared_ptr here, since readMore calls shared_from_this;
// that is why the constructor starts no reading.
void Session::start() {
    logAt(LogLevel::info, "client ", peer_, " connected", mayControl_ ? "" : " (watch only)");
    readMore();
}

// Runs its teardown once: closed_ is set before anything else, so a second call, even one made
// from within the teardown, returns at once. Unsent replies are dropped.
void Session::close(LogLevel level, std::string_view reason) {
    if (closed_) return;
    closed_ = true;
    alive_->store(false);
    logAt(level, "client ", peer_, " closed: ", reason);
    if (context_.lock.release(id_)) logAt(LogLevel::info, "client ", peer_, " control lock freed");
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    output_.clear();
    outputBytes_ = 0;
    if (onClosed_) {
        // Moved to a local so that the member is already empty when the callback runs. The call
        // comes last because the owner may let go of the session in it, and no member is touched
        // afterwards.
        ClosedCallback callback = std::move(onClosed_);
        onClosed_ = nullptr;
        callback(this);
    }
}

// Must be called from time to time, as the session sets no timer itself. A client that has said
// hello, owes no rest of a frame and has no replies waiting may stay silent without limit.
void Session::checkDeadlines(Clock::time_point now) {
    if (closed_) return;
    if (partialFrameSince_ && now - *partialFrameSince_ >= context_.idleTimeout) {
        close(LogLevel::warn, "incomplete frame, then silence");
    } else if (!helloSeen_ && now - connectedAt_ >= context_.idleTimeout) {
        // A connection that never says hello would hold its place for ever.
        close(LogLevel::warn, "no hello within the idle time");
    } else if (!output_.empty() && now - lastWriteProgress_ >= context_.idleTimeout) {
        close(LogLevel::warn, "client stopped reading its replies");
    }
}

// After the client's end of stream the connection stays open while a camera request is pending or
// replies are unsent. The write handler calls this after each piece, so the last one sent ends the
// connection.
void Session::closeIfFinished() {
    if (!peerFinished_ || closed_ || waitingForCamera_) return;
    if (inputSize_ > 0) {
        close(LogLevel::warn, "closed by the client in the middle of a frame");
    } else if (output_.empty()) {
        close(LogLevel::info, "closed by the client");
    }
}

// Needed while a camera request is pending, because no read is outstanding then that would report
// a lost connection.
void Session::watchForReset() {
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
                // The wait ended without an error on the socket, so it is armed again for as long
                // as the camera request lasts.
                self->watchForReset();
            }
        });
}

// May be called at any time: the flags make it do nothing when a read is already under way. After
// the client's end of stream it starts no further read and only checks whether the connection can
// end.
void Session::readMore() {
    if (waitingForCamera_) watchForReset();
    if (closed_ || reading_ || waitingForCamera_) return;
    if (peerFinished_) {
        closeIfFinished();
        return;
    }
    reading_ = true;
    // New bytes land behind the unfinished frame kept from before. INPUT_SIZE must hold the
    // largest frame, MAX_PAYLOAD plus the 2 length bytes, or an incomplete frame could fill the
    // buffer and leave the read no room.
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

// Handles every complete frame in the buffer, then moves the rest to the front. With payloads of 5
// and 3 bytes and one byte more, 13 in all, start goes 0, 7, 12; the last byte moves to the front,
// inputSize_ becomes 1 and the deadline for finishing that frame starts.
void Session::processInput() {
    size_t start = 0;
    while (!closed_ && !waitingForCamera_) {
        size_t payloadLength = 0;
        const FrameState state = peekFrame(input_ + start, inputSize_ - start, payloadLength);
        if (state == FrameState::incomplete) break;
        // With a wrong length there is no telling where the next frame begins, so the connection
        // cannot go on.
        if (state == FrameState::badLength) {
            close(LogLevel::warn, "frame length " +
                                      std::to_string(vz::wire::getU16(input_ + start)) +
                                      " outside 1.." + std::to_string(vz::wire::MAX_PAYLOAD));
            return;
        }
        const DecodedRequest request = decodeRequest(input_ + start + 2, payloadLength);
        start += payloadLength + 2;
        partialFrameSince_.reset();
        // May close the session or set waitingForCamera_; the loop's condition looks at both again
        // before the next frame is taken.
        handleRequest(request);
    }
    if (closed_) return;
    std::memmove(input_, input_ + start, inputSize_ - start);
    inputSize_ -= start;
    // A started frame must be finished within the idle time; a frame that
    // waits behind a camera request is the server's delay, not the client's.
    if (inputSize_ > 0 && !waitingForCamera_) {
        // Set only once per frame, so a client that sends single bytes does not push its deadline
        // back.
        if (!partialFrameSince_) partialFrameSince_ = Clock::now();
    } else {
        partialFrameSince_.reset();
    }
    readMore();
}

// The limit counts bytes not yet written, and reaching it exactly is allowed: with 4194304 and
// 4194000 bytes queued, a reply of 304 fits and one of 305 closes the session.
void Session::enqueue(std::vector<uint8_t> bytes) {
    if (closed_) return;
    if (outputBytes_ + bytes.size() > context_.outputLimit) {
        close(LogLevel::warn,
              "more than " + std::to_string(context_.outputLimit) + " bytes of replies unread");
        return;
    }
    // An empty queue made no progress to measure, so the time starts afresh; otherwise a reply
    // after a long quiet spell would look stalled at once.
    if (output_.empty()) lastWriteProgress_ = Clock::now();
    outputBytes_ += bytes.size();
    output_.push_back(std::move(bytes));
    writeMore();
}

// The front reply stays in place until its last byte is written, since the running write points
// into it; enqueue only appends behind it. If 4 of 10 bytes go out, outputOffset_ becomes 4 and
// the next write sends the other 6.
void Session::writeMore() {
    if (closed_ || writing_ || output_.empty()) return;
    writing_ = true;
    const std::vector<uint8_t>& front = output_.front();
    socket_.async_write_some(asio::buffer(front.data() + outputOffset_,
                                          std::min(WRITE_PIECE, front.size() - outputOffset_)),
                             [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                 self->writing_ = false;
                                 // Must come before output_.front() below, as close empties the
                                 // queue.
                                 if (self->closed_) return;
                                 if (ec) {
                                     self->close(LogLevel::info, "write failed: " + ec.message());
                                     return;
                                 }
                                 self->lastWriteProgress_ = Clock::now();
                                 self->outputBytes_ -= n;
                                 self->outputOffset_ += n;
                                 if (self->outputOffset_ == self->output_.front().size()) {
                                     self->output_.pop_front();
                                     self->outputOffset_ = 0;
                                 }
                                 self->writeMore();
                                 self->closeIfFinished();
                             });
}

}  // namespace vzcamd
