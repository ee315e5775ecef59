/*
 * Reads Pelco-D frames from a keyboard on a serial port and passes them to a Keyboard, which acts
 * on the camera. Asynchronous handlers on the context's loop drive it: open starts a chain of
 * reads, bytes go through the FrameDecoder, and each finished frame goes to Keyboard::handle. When
 * the port fails, lost closes it and reopenLater tries again with growing pauses. A second timer
 * logs the fault counts when they have changed. stop ends both timers and the port, and stopped_
 * holds back handlers that were already queued.
 */
#include "vzcamd/pelco/pelco_front_end.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "vzcamd/logging.h"
#include "vzcamd/pelco/pelco_keyboard.h"
#include "vzcamd/pelco/pelco_keyboard_frames.h"

namespace vzcamd::pelco {

namespace {

// The pause doubles from the first to the most: 100, 200, 400, 800, 1600, 3200, then 5000 ms for
// each further try.
constexpr std::chrono::milliseconds REOPEN_FIRST{100};
constexpr std::chrono::milliseconds REOPEN_MOST{5000};
// What went wrong on the line is told at most this often, in one line.
constexpr std::chrono::seconds SUMMARY_INTERVAL{10};

speed_t termiosSpeed(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        // 2400 has no case of its own; it comes here, as does any rate not listed.
        default:
            return B2400;
    }
}

// Raw, 8N1, no flow control, reading only: the keyboard's line is RS-485,
// and the camera has nothing to say on it.
int openPort(const PelcoInput& setting, std::string& error) {
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, O_NONBLOCK keeps
    // open from waiting for a carrier signal, and O_CLOEXEC keeps the descriptor out of programs
    // the server starts.
    const int fd = ::open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        // The message is built before close, which may change errno.
        error = std::string("not a serial port: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on. cfmakeraw has
    // already set eight data bits without parity.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // One byte is enough to complete a read and no timer runs, so bytes reach the decoder as they
    // come.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, termiosSpeed(setting.baud));
    ::cfsetospeed(&tio, termiosSpeed(setting.baud));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::string("cannot set the line: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The handlers hold this as a plain pointer, so the object must stay alive while a read or a timer
// wait can still complete.
class PelcoFrontEnd final : public FrontEnd {
  public:
    // Dereferences pelcoInput unchecked: the caller must know it is set, as makePelcoFrontEnd
    // does. The setting is copied, the context only referred to.
    explicit PelcoFrontEnd(FrontEndContext& context)
        : context_(context),
          setting_(*context.options.frontEnds.pelcoInput),
          port_(context.loop),
          reopenTimer_(context.loop),
          summaryTimer_(context.loop) {}

    std::string name() const override { return "pelco-input"; }

    // Succeeds even when the port cannot be opened, so an unplugged adapter does not fail the
    // start; open goes on trying. The keyboard has to exist before open, because the read handler
    // uses it.
    bool start(std::string&) override {
        keyboard_ =
            std::make_shared<Keyboard>(context_.loop, context_.control, context_.camera, setting_);
        open();
        summarise();
        return true;
    }

    void stop() override {
        stopped_ = true;
        reopenTimer_.cancel();
        summaryTimer_.cancel();
        std::error_code ignored;
        port_.close(ignored);
        // Must come before keyboard_ is reset, as the counts are read from it.
        logSummary(true);
        keyboard_.reset();
    }

  private:
    void open() {
        // A timer that had already expired when stop cancelled it can still call this.
        if (stopped_) return;
        std::string error;
        const int fd = openPort(setting_, error);
        if (fd < 0) {
            // One warning for each outage; further failed tries are silent until the port has
            // opened again.
            if (!outageTold_) {
                logAt(LogLevel::warn, "Pelco-D keyboard: cannot open ", setting_.path, ": ", error,
                      "; trying again");
                outageTold_ = true;
            }
            return reopenLater();
        }
        // port_ owns the descriptor from here and closes it. It must not be open already, which
        // lost sees to by closing it first.
        port_.assign(fd);
        // Half a frame from before the outage must not be joined to the first bytes after it.
        decoder_.dropPartial();
        outageTold_ = false;
        backoff_ = REOPEN_FIRST;
        logAt(LogLevel::info, "Pelco-D keyboard on ", setting_.path, " (", setting_.baud,
              " baud, address ",
              setting_.address ? std::to_string(*setting_.address) : std::string("any"), ")");
        read();
    }

    void reopenLater() {
        // Waits for the present pause and doubles it for the next try, capped at REOPEN_MOST.
        reopenTimer_.expires_after(backoff_);
        backoff_ = std::min(backoff_ * 2, REOPEN_MOST);
        reopenTimer_.async_wait([this](const std::error_code& ec) {
            if (!ec) open();
        });
    }

    void read() {
        port_.async_read_some(asio::buffer(buffer_),
                              [this](const std::error_code& ec, size_t size) {
                                  // The abort is tested first: it comes from closing the port and
                                  // is no failure, so it must not lead to lost and a new try.
                                  if (ec == asio::error::operation_aborted || stopped_) return;
                                  if (ec || size == 0) return lost(ec);
                                  // A read may end in mid-frame or bring several frames, so the
                                  // decoder keeps what is incomplete and the loop takes out all
                                  // that are whole.
                                  decoder_.feed(buffer_.data(), size);
                                  while (auto frame = decoder_.next()) keyboard_->handle(*frame);
                                  read();
                              });
    }

    void lost(const std::error_code& ec) {
        logAt(LogLevel::warn, "Pelco-D keyboard port ", setting_.path, " went away (",
              ec ? ec.message() : std::string("end of file"), "); opening it again");
        std::error_code ignored;
        port_.close(ignored);
        // The warning above already tells of this outage, so failed tries after it add none. The
        // pause restarts at 100 ms.
        outageTold_ = true;
        backoff_ = REOPEN_FIRST;
        reopenLater();
    }

    void summarise() {
        summaryTimer_.expires_after(SUMMARY_INTERVAL);
        summaryTimer_.async_wait([this](const std::error_code& ec) {
            if (ec) return;
            logSummary(false);
            summarise();
        });
    }

    // The faults since the server started, whenever they have grown.
    void logSummary(bool final) {
        if (!keyboard_) return;
        const DecodeCounts& d = decoder_.counts();
        const KeyboardCounts& k = keyboard_->counts();
        // Faults only: d.frames is left out, so ordinary traffic by itself causes no log line.
        // told_ starts at zero, so a line without faults stays silent until stop, whose final
        // summary is logged in any case.
        const std::array<uint64_t, 7> now{d.garbageBytes, d.badChecksums, k.otherAddress,
                                          k.refused,      k.ignored,      k.presetsOutside,
                                          k.watchdogStops};
        if (now == told_ && !final) return;
        told_ = now;
        logAt(final ? LogLevel::info : LogLevel::warn, "Pelco-D keyboard: ", d.frames, " frames, ",
              d.garbageBytes, " garbage bytes, ", d.badChecksums, " bad checksums, ",
              k.otherAddress, " for other addresses, ", k.refused, " refused, ", k.ignored,
              " ignored, ", k.presetsOutside, " presets outside the camera's, ", k.watchdogStops,
              " drives stopped by the watchdog");
    }

    FrontEndContext& context_;
    const PelcoInput setting_;
    asio::posix::stream_descriptor port_;
    asio::steady_timer reopenTimer_;
    asio::steady_timer summaryTimer_;
    std::shared_ptr<Keyboard> keyboard_;
    FrameDecoder decoder_;
    std::array<uint8_t, 256> buffer_{};
    std::array<uint64_t, 7> told_{};
    std::chrono::milliseconds backoff_ = REOPEN_FIRST;
    bool outageTold_ = false;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<FrontEnd> makePelcoFrontEnd(FrontEndContext& context) {
    // Null when no keyboard is configured; this test is what makes the constructor's dereference
    // valid.
    if (!context.options.frontEnds.pelcoInput) return nullptr;
    return std::make_unique<PelcoFrontEnd>(context);
}

}  // namespace vzcamd::pelco
