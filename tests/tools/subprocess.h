// Child processes for the tool tests: run one to completion under a time
// limit, or keep one running (a server, a shell) and talk to it by lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz_tool_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
    int exitStatus = -1;  // -1 when killed or died of a signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv with the test's environment, less every VZCAM_ variable, plus
// environment; feeds input on standard input; kills the child at the limit.
ProcessResult runProcess(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& input, std::chrono::milliseconds limit);

class RunningProcess {
  public:
    RunningProcess(const std::vector<std::string>& argv, const Environment& environment);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    void send(const std::string& text);
    // The next line of standard output, or nothing at the limit or at end.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Reads lines until one contains text; all lines read are kept in seen.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit,
                     std::string* seen = nullptr);
    void closeInput();
    // Waits for exit, SIGTERM at the limit, SIGKILL a little later.
    // Returns the exit status, -1 when the process had to be stopped.
    int finish(std::chrono::milliseconds limit);
    // SIGTERM now; the exit status, or -1 when SIGKILL was needed.
    int terminate(std::chrono::milliseconds limit);

  private:
    // Forgets the reaped child and closes its output.
    void release();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The binary directory of the build.
std::string binaryDir();
std::string vzcamPath();
std::string vzcamdPath();

// A fresh directory under the system's temporary directory, removed with
// the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace vz_tool_test
