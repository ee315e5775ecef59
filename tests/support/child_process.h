// Child processes for the tests and benchmarks: a program started with its
// arguments and environment changes, or a forked copy of the test running a
// function; its standard streams piped on request; lines and bytes read with
// time limits; reaped with time limits; killed when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::test_support {

// Variables set for the child on top of the test's own environment, which
// loses every VZCAM_ variable first: the test's devices stay its own.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where one standard stream of the child goes. File is for standard error
// only: the file named in ChildOptions::errorsFile, created or emptied.
enum class Stream { Inherit, Pipe, File };

struct ChildOptions {
    Environment environment{};  // for spawned programs; a forked child keeps the test's
    Stream input = Stream::Inherit;
    Stream output = Stream::Inherit;
    Stream errors = Stream::Inherit;
    std::string errorsFile{};
};

class ChildProcess {
  public:
    // Starts argv[0], looked up on PATH when it has no slash. started() is
    // false when it could not be run.
    static ChildProcess spawn(const std::vector<std::string>& argv,
                              const ChildOptions& options = {});
    // Forks; the child runs body and exits with its result.
    static ChildProcess fork(const std::function<int()>& body, const ChildOptions& options = {});

    ChildProcess();
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;

    bool started() const;
    // Not reaped yet.
    bool running() const;
    // The process id while running, -1 once reaped.
    pid_t pid() const;

    // Writes all of text to the child's standard input; false when it
    // refuses (closed, or the child gone).
    bool write(std::string_view text);
    void closeInput();
    void closeOutput();
    // The next line of standard output without its newline; nothing at the
    // limit or at the end of the output.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Reads lines until one contains text; appends each line read to seen.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit,
                     std::string* seen = nullptr);
    // Exactly size bytes of standard output within the limit.
    bool readBytes(void* data, size_t size, std::chrono::milliseconds limit);

    // Feeds input, closes standard input, and collects standard output and
    // error until both end or the limit passes. Output seen is appended to
    // out and err; false at the limit.
    bool communicate(const std::string& input, std::chrono::milliseconds limit, std::string& out,
                     std::string& err);

    // Sends the signal unless the child has been reaped; true when sent.
    // Safe beside the waits below on another thread.
    bool signal(int signalNumber);
    // The status as waitpid gives it once the child has ended, nothing when
    // it runs past the limit (it is left running) or was never started.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // signal, then wait.
    std::optional<int> stop(int signalNumber, std::chrono::milliseconds limit);
    // SIGKILL and reap, whatever the child is doing.
    void kill();
    // Closes standard input and sends SIGTERM; the status, or nothing when
    // the child outlived the limit and was killed.
    std::optional<int> terminate(std::chrono::milliseconds limit);
    // Closes standard input and waits for the child to end by itself; the
    // status, or nothing when it outlived the limit and was terminated.
    std::optional<int> finish(std::chrono::milliseconds limit);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The exit code of a child that exited, -1 for one killed by a signal or
// not reaped.
int exitCode(std::optional<int> status);

struct RunResult {
    int exitStatus = -1;  // -1 when killed or died of a signal; 127 when it could not start
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv to its end with input on standard input and both outputs
// captured; SIGKILL at the limit.
RunResult runToCompletion(const std::vector<std::string>& argv, const Environment& environment,
                          const std::string& input, std::chrono::milliseconds limit);

}  // namespace vz::test_support
