// The built vzcamd with the simulated camera, its legacy listener and its
// HTTP listener on free loopback ports, and a users file of one user per
// level; and the third-party clients run against it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/server_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace onvif_test {

using namespace std::chrono_literals;

struct User {
    const char* name;
    const char* password;
};
inline constexpr User ADMINISTRATOR{"admin", "admin-secret"};
inline constexpr User OPERATOR{"operator", "operator-secret"};
inline constexpr User VIEWER{"viewer", "viewer-secret"};

class OnvifServer {
  public:
    // vzcamd --http-listen 127.0.0.1:0 --users FILE, and the extra arguments,
    // with the environment's variables besides the test's (VZCAM_PROFILE_DIR:
    // a profile kept across servers).
    explicit OnvifServer(std::vector<std::string> extra = {},
                         std::vector<vzcamd_test::ServerEnv> environment = {});

    bool started() const { return process_->started() && process_->httpPort() != 0; }
    vzcamd_test::ServerProcess& process() { return *process_; }
    uint16_t httpPort() const { return process_->httpPort(); }
    // The legacy listener, as `vzcam --camera` and VZOPEN name it.
    std::string cameraName() const { return process_->cameraName(); }

  private:
    vz::test_support::TempDir directory_;
    std::unique_ptr<vzcamd_test::ServerProcess> process_;
};

// Why the node clients cannot run here, or nothing when they can.
std::optional<std::string> nodeClientMissing(const std::string& module);

// Runs one script of tests/server/onvif/clients with node against the
// server as this user; its standard output is one JSON report.
vz::test_support::RunResult runNodeClient(const std::string& script, OnvifServer& server, User user,
                                          std::chrono::milliseconds limit = 120s);

// The report's steps, one line each, for a failure message.
std::string describeReport(const vz::test_support::RunResult& run);

}  // namespace onvif_test
