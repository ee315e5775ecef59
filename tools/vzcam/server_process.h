// Running vzcamd as a child process: start it, learn its port from the
// first line it prints, stop it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vzcam_cli {

struct ServerLaunch {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // added to ours
    std::string logPath;  // the server's standard error goes here
};

// A program of the project to run: the given path, else the one built next
// to this program (<dir>/../NAME/NAME, then <dir>/NAME). Empty when none.
std::string findSiblingProgram(const std::string& name, const std::string& givenPath);

// The vzcamd to run, as findSiblingProgram finds it.
std::string findServerProgram(const std::string& givenPath);

// The last number on the line, or 0.
int portFromLine(const std::string& line);

class ServerProcess {
  public:
    // Throws ToolFailure when the program cannot be run or prints no port
    // within the limit.
    ServerProcess(const ServerLaunch& launch, std::chrono::milliseconds startLimit);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    const std::string& firstLine() const { return firstLine_; }

    // SIGTERM, then SIGKILL after the limit. Returns the exit status, or
    // -1 when the server had to be killed or died of a signal.
    int stop(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string firstLine_;
};

}  // namespace vzcam_cli
