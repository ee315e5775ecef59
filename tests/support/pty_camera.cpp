#include "tests/support/pty_camera.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "sim/sim_camera_server.h"
#include "tests/support/built_programs.h"

namespace vz::devices::testing {

std::string hexBytes(std::string_view bytes) {
    std::string out;
    char part[4];
    for (unsigned char b : bytes) {
        std::snprintf(part, sizeof part, "%s%02X", out.empty() ? "" : " ", b);
        out += part;
    }
    return out;
}

// The camera is reached through a link of its own name, which goes with
// it: the library opens a vanished link's device again by its name, and a
// terminal's own number is soon given to another test's terminal.
PtyCamera::PtyCamera() {
    if (pty_.path().empty()) return;
    pty_.start([this](int master, int wake) { sim::serveSimCamera(master, camera_, wake); });
    const std::string link = dir_.file("ttyCAM");
    if (::symlink(pty_.path().c_str(), link.c_str()) != 0) return;
    path_ = link;
}

void PtyCamera::vanish() {
    if (!path_.empty()) ::unlink(path_.c_str());
    pty_.stop();
}

PtyCamera::~PtyCamera() = default;

RecordingPtyHead::RecordingPtyHead(const std::string& dialect, const std::string& parameters,
                                   int pollMs, MakeResponder make) {
    if (pty_.path().empty()) return;
    setting_ = dialect + ":" + pty_.path() + parameters;
    const PortSetting parsed = *parsePortSetting(setting_).setting;
    pty_.start([this, parsed, pollMs, make = std::move(make)](int master, int wake) {
        serve(master, wake, parsed, pollMs, make);
    });
}

RecordingPtyHead::~RecordingPtyHead() = default;

void RecordingPtyHead::serve(int master, int wake, const PortSetting& setting, int pollMs,
                             const MakeResponder& make) {
    const Responder respond = make(setting, camera_);
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, pollMs) < 0 || (fds[1].revents & POLLIN)) return;
        std::string out;
        respond({}, out);
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::string_view chunk(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(chunk);
            respond(chunk, out);
        }
        if (!out.empty() && write(master, out.data(), out.size()) < 0) return;
    }
}

std::string RecordingPtyHead::takeReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(received_, {});
}

std::string RecordingPtyHead::takeReceived(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (received_.size() >= count || std::chrono::steady_clock::now() > deadline)
                return std::exchange(received_, {});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SimProgram::SimProgram(const std::vector<std::string>& options) {
    std::vector<std::string> argv{test_support::vzcamSimPath()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = test_support::ChildProcess::spawn(argv, {.output = test_support::Stream::Pipe});
    // The first line names the terminal; give the program 10 s to print it.
    // The camera is reached through a link of its own name, removed when the
    // program stops, as PtyCamera's is.
    // A network head's line is its address, and stays as it is.
    printed_ = child_.readLine(std::chrono::seconds(10)).value_or("");
    child_.closeOutput();
    path_ = printed_;
    const size_t from = path_.find("/dev/");
    if (from == std::string::npos) return;
    const size_t to = path_.find(',', from);
    const std::string terminal = path_.substr(from, to == std::string::npos ? to : to - from);
    const std::string link = dir_.file("ttySIM");
    if (::symlink(terminal.c_str(), link.c_str()) != 0) return;
    path_.replace(from, terminal.size(), link);
    link_ = link;
}

int SimProgram::stop() {
    if (!link_.empty()) ::unlink(link_.c_str());
    return test_support::exitCode(child_.terminate(std::chrono::seconds(10)));
}

SimProgram::~SimProgram() {
    stop();
}

}  // namespace vz::devices::testing
