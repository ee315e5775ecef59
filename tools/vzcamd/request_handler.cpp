// What each request does: the hello, the commands, the settings write and
// the capture, with the access and lock rules of the server.
#include <cstring>

#include "protocol/control_commands.h"
#include "vzcamd/metrics.h"
#include "vzcamd/protocol_connection.h"

namespace vzcamd {
using namespace vz::wire;

void ProtocolConnection::handleRequest(const DecodedRequest& request) {
    if (!helloSeen_) {
        if (request.kind != RequestKind::hello) {
            close(LogLevel::warn, request.kind == RequestKind::malformed
                                      ? "first message malformed: " + request.problem
                                      : std::string("first message is not a hello"));
            return;
        }
        helloSeen_ = true;
        logAt(LogLevel::debug, "client ", peer_, " hello \"", peerText(request.helloText), "\"");
        return;
    }
    setAsksForFrames(request.kind == RequestKind::capture);
    switch (request.kind) {
        case RequestKind::hello:
            close(LogLevel::warn, "second hello");
            return;
        case RequestKind::malformed:
            close(LogLevel::warn, request.problem);
            return;
        case RequestKind::command:
            handleCommand(request.command);
            return;
        case RequestKind::settings:
            handleSettings(request.settings);
            return;
        case RequestKind::capture:
            handleCapture(request.format);
            return;
    }
}

// A client outside the control list, or one locked out by another client's
// lock, is ignored: the client library refuses only its control codes, so
// motion, settings and lock requests still arrive here. Without a camera
// link the request goes on all the same: the camera's answer (no camera)
// shows in the log and the status flags, as this protocol answers no
// command.
bool ProtocolConnection::mayDrive(const char* what) {
    switch (context_.camera.cameraControl().mayDrive(client_)) {
        case ControlOutcome::notPermitted:
            logAt(LogLevel::debug, "client ", peer_, " may not control: ", what, " ignored");
            return false;
        case ControlOutcome::locked:
            logAt(LogLevel::debug, "client ", peer_, " locked out: ", what, " ignored");
            return false;
        default:
            return true;
    }
}

void ProtocolConnection::handleCommand(const CommandRequest& command) {
    switch (command.code) {
        case RCODE_START:
        case RCODE_STATUS:
            sendStatusWhenCurrent();
            return;
        case RCODE_LOCK:
            if (!mayControl_) {
                logAt(LogLevel::debug, "client ", peer_, " may not control: lock ignored");
                return;
            }
            if (command.param1 != 0) {
                if (context_.camera.cameraControl().takeClaim(client_)) {
                    logAt(LogLevel::debug, "client ", peer_, " holds the control lock");
                }
            } else if (context_.camera.cameraControl().releaseClaim(client_)) {
                logAt(LogLevel::debug, "client ", peer_, " released the control lock");
            }
            return;
        case RCODE_SETPOSITION: {
            if (!mayDrive("move")) return;
            const CameraPosition target{command.param1, command.param2, command.param3};
            context_.camera.setPosition(alive_, target, commandDone());
            return;
        }
        case RCODE_MOVEPRESET:
            if (command.param1 < 0 || command.param1 >= VZ_PRESET_COUNT) {
                logAt(LogLevel::warn, "client ", peer_, " preset index ", command.param1,
                      " outside 0..7 ignored");
                return;
            }
            if (!mayDrive("preset move")) return;
            context_.camera.movePreset(alive_, command.param1, commandDone());
            return;
        default:
            break;
    }
    const int control = controlOfCommand(command.code);
    if (control < 0) {
        logAt(LogLevel::warn, "client ", peer_, " unknown command code ",
              static_cast<int>(command.code), " ignored");
        return;
    }
    if (!mayDrive("control")) return;
    context_.camera.control(alive_, control, commandDone());
}

void ProtocolConnection::handleSettings(const SettingsRequest& settings) {
    if (settings.mark != 1) {
        logAt(LogLevel::warn, "client ", peer_, " settings marked ", settings.mark, " ignored");
        return;
    }
    if (!mayDrive("settings")) return;
    waitingForCamera_ = true;
    context_.camera.applySettings(alive_, settings.options, settings.presets, resumeWhenDone());
}

void ProtocolConnection::handleCapture(const CaptureFormat& format) {
    waitingForCamera_ = true;
    context_.camera.capture(alive_, format, [self = shared_from_this()](const CameraFrame& frame) {
        if (self->closed_) return;
        if (!frame.captured()) {
            logAt(LogLevel::warn, "client ", self->peer_, " capture answered with no frame");
        } else {
            countUp(metrics().framesSentProtocol);
        }
        self->enqueueCaptureReply(frame);
        self->waitingForCamera_ = false;
        self->processInput();
    });
}

// A status answers with every setting the server has been sent before it,
// whichever client sent it, and with a reading of the camera made while
// clients watch (after an idle stretch the first status waits for one) and
// after the commands this client sent before it. The protocol answers no
// command, so commands never hold up the requests behind them; a status
// waits for them and for a fresh reading only up to its bound, then answers
// with the latest reading: a slow head's backlog delays no status.
void ProtocolConnection::sendStatusWhenCurrent() {
    ProtocolCamera& camera = context_.camera;
    camera.noteStatusAsked();
    if (!camera.settingsPending() && commandsQueued_ == 0 && !camera.snapshotStale()) {
        sendStatus();
        return;
    }
    waitingForCamera_ = true;
    statusAsked_ = true;
    statusOverdue_ = false;
    statusTimer_.expires_after(camera.statusWaitBound());
    statusTimer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || !self->statusAsked_) return;
        self->statusOverdue_ = true;
        self->answerStatusWhenDue();
    });
    if (camera.settingsPending()) {
        camera.afterQueued([self = shared_from_this()] { self->answerStatusWhenDue(); });
        return;
    }
    answerStatusWhenDue();
}

void ProtocolConnection::answerStatusWhenDue() {
    if (closed_ || !statusAsked_) return;
    ProtocolCamera& camera = context_.camera;
    // A settings write is waited for whatever its length: the client must
    // read what is stored.
    if (camera.settingsPending()) return;
    if (!statusOverdue_ && (commandsQueued_ > 0 || camera.snapshotStale())) {
        if (commandsQueued_ == 0 && !refreshAsked_) {
            refreshAsked_ = true;
            camera.refreshThen(alive_, [self = shared_from_this()] {
                self->refreshAsked_ = false;
                self->answerStatusWhenDue();
            });
        }
        return;
    }
    statusAsked_ = false;
    statusTimer_.cancel();
    waitingForCamera_ = false;
    sendStatus();
    processInput();
}

CameraAccess::Done ProtocolConnection::commandDone() {
    ++commandsQueued_;
    return [self = shared_from_this()](int16_t) {
        if (--self->commandsQueued_ == 0) self->answerStatusWhenDue();
    };
}

void ProtocolConnection::sendStatus() {
    uint8_t flags = cameraFlags(context_.camera.snapshot());
    if (!mayControl_) flags |= FLAG_WATCH_ONLY;
    if (context_.camera.cameraControl().claimedByOther(client_)) flags |= FLAG_LOCKED_BY_OTHER;
    std::vector<uint8_t> reply(STATUS_REPLY_SIZE);
    uint8_t block[STATUS_REPLY_SIZE];
    encodeStatusReply(context_.camera.snapshot(), flags, block);
    std::memcpy(reply.data(), block, sizeof block);
    enqueue(std::move(reply));
}

// The camera protocol answers no command: a failure shows in the log (the
// camera thread's line) and, without a camera link, in the status flags.
CameraAccess::Done ProtocolConnection::resumeWhenDone() {
    return [self = shared_from_this()](int16_t) {
        if (self->closed_) return;
        self->waitingForCamera_ = false;
        self->processInput();
    };
}

}  // namespace vzcamd
