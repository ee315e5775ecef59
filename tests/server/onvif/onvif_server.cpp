/*
 * Starts a vzcamd process with a generated users file, runs node scripts against it and turns
 * their JSON reports into text. The constructor writes the users file before it launches the
 * process that is given its path. Scripts receive the server's ports and the user's credentials
 * through environment variables, and describeReport() formats what they printed.
 */
#include "tests/server/onvif/onvif_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/built_programs.h"

namespace onvif_test {

namespace {

const char* NODE = "/usr/bin/node";

std::string writeUsersFile(const std::filesystem::path& directory) {
    const std::string path = (directory / "users").string();
    std::ofstream out(path);
    out << "# name password level\n";
    for (const auto& [user, level] : {std::pair{ADMINISTRATOR, "Administrator"},
                                      std::pair{OPERATOR, "Operator"}, std::pair{VIEWER, "User"}}) {
        // One line per user, for example "viewer viewer-secret User".
        out << user.name << ' ' << user.password << ' ' << level << '\n';
    }
    // Closing flushes the lines to the file before its path is handed to the server.
    out.close();
    ::chmod(path.c_str(), 0600);
    return path;
}

}  // namespace

OnvifServer::OnvifServer(std::vector<std::string> extra,
                         std::vector<vzcamd_test::ServerEnv> environment) {
    // Port 0 lets the system pick a free port, so servers can run side by side; httpPort() gives
    // the one chosen.
    std::vector<std::string> arguments = {"--http-listen", "127.0.0.1:0", "--users",
                                          writeUsersFile(directory_.path())};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    process_ = std::make_unique<vzcamd_test::ServerProcess>(arguments, std::move(environment));
}

std::optional<std::string> nodeClientMissing(const std::string& module) {
    if (::access(NODE, X_OK) != 0) return std::string(NODE) + " is missing";
    const std::string modulePath = std::string(CLIENTS_DIR) + "/node_modules/" + module;
    if (::access(modulePath.c_str(), R_OK) != 0) {
        return modulePath + " is missing (scripts/install-clients.sh installs it)";
    }
    return std::nullopt;
}

vz::test_support::RunResult runNodeClient(const std::string& script, OnvifServer& server, User user,
                                          std::chrono::milliseconds limit) {
    const std::vector<std::string> argv = {NODE, std::string(CLIENT_SCRIPTS_DIR) + "/" + script};
    const vz::test_support::Environment environment = {
        {"VZCAM", vz::test_support::vzcamPath()},
        {"VZCAM_CAMERA", server.cameraName()},
        {"ONVIF_HOST", "127.0.0.1"},
        {"ONVIF_PORT", std::to_string(server.httpPort())},
        {"ONVIF_USER", user.name},
        {"ONVIF_PASSWORD", user.password},
        {"CLIENTS_DIR", CLIENTS_DIR},
    };
    return vz::test_support::runToCompletion(argv, environment, "", limit);
}

std::string describeReport(const vz::test_support::RunResult& run) {
    std::string text = "exit " + std::to_string(run.exitStatus) +
                       (run.timedOut ? " (killed at its limit)" : "") + "\n";
    // With exceptions off, output that isn't JSON gives a discarded value, and the raw output is
    // shown instead.
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    if (report.is_discarded() || !report.contains("steps")) return text + run.out + run.err;
    for (const auto& step : report["steps"]) {
        // The detail is dumped as JSON, so it may have any type, while "ok" must be a boolean and
        // "name" a string or get() throws.
        text += (step["ok"].get<bool>() ? "  ok   " : "  FAIL ") + step["name"].get<std::string>() +
                ": " + step["detail"].dump() + "\n";
    }
    return text + run.err;
}

}  // namespace onvif_test
