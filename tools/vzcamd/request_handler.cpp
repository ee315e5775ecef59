// What each request does: the hello, the commands, the settings write and
// the capture, with the access and lock rules of the server.
#include <cstring>

#include "protocol/control_commands.h"
#include "vzcamd/protocol_connection.h"

namespace vzcamd {

using namespace vz::wire;

namespace {

// The client's text as it may go into a log line: no line breaks or other
// control bytes of its choosing.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) c = '?';
    }
    return out;
}

}  // namespace

void ProtocolConnection::handleRequest(const DecodedRequest& request) {
    if (!helloSeen_) {
        if (request.kind != RequestKind::hello) {
            close(LogLevel::warn, request.kind == RequestKind::malformed
                                      ? "first message malformed: " + request.problem
                                      : std::string("first message is not a hello"));
            return;
        }
        helloSeen_ = true;
        logAt(LogLevel::debug, "client ", peer_, " hello \"", printable(request.helloText), "\"");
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
            waitingForCamera_ = true;
            context_.camera.setPosition(alive_, target, resumeWhenDone());
            return;
        }
        case RCODE_MOVEPRESET:
            if (command.param1 < 0 || command.param1 >= VZ_PRESET_COUNT) {
                logAt(LogLevel::warn, "client ", peer_, " preset index ", command.param1,
                      " outside 0..7 ignored");
                return;
            }
            if (!mayDrive("preset move")) return;
            waitingForCamera_ = true;
            context_.camera.movePreset(alive_, command.param1, resumeWhenDone());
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
    waitingForCamera_ = true;
    context_.camera.control(alive_, control, resumeWhenDone());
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
        }
        self->enqueueCaptureReply(frame);
        self->waitingForCamera_ = false;
        self->processInput();
    });
}

// A status answers with every setting the server has been sent before it,
// whichever client sent it, and with a reading of the camera made while
// clients watch (after an idle stretch the first status waits for one).
void ProtocolConnection::sendStatusWhenCurrent() {
    ProtocolCamera& camera = context_.camera;
    camera.noteStatusAsked();
    if (!camera.settingsPending() && !camera.snapshotStale()) {
        sendStatus();
        return;
    }
    auto answer = [self = shared_from_this()] {
        if (self->closed_) return;
        self->waitingForCamera_ = false;
        self->sendStatus();
        self->processInput();
    };
    waitingForCamera_ = true;
    if (camera.snapshotStale()) {
        camera.refreshThen(alive_, std::move(answer));
    } else {
        camera.afterQueued(std::move(answer));
    }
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
