// vzcam: drives one camera, local or remote, from the command line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vzcam/camera_handle.h"
#include "vzcam/camera_name_check.h"
#include "vzcam/command_line.h"
#include "vzcam/commands.h"
#include "vzcam/demo.h"
#include "vzcam/device_list.h"
#include "vzcam/output_format.h"
#include "vzcam/port_probe.h"
#include "vzcam/server_cameras.h"
#include "vzcam/shell.h"
#include "vzcam/usage_failure.h"

namespace vzcam_cli {
namespace {

// A caller can tell a camera or tool failure (1) from a bad command line or camera name (2).
constexpr int exitCameraFailure = 1;
constexpr int exitUsage = 2;
constexpr double defaultServerTimeoutSeconds = 10;
constexpr const char* serverTimeoutVariable = "VZCAM_REMOTE_TIMEOUT_MS";

// The library waits on a silent server for ever unless the variable, read
// at each remote open, bounds the wait; a person at a prompt or a health
// check wants an answer. --timeout wins over the variable, the variable
// over the default.
void applyServerTimeout(const GlobalOptions& global) {
    if (!global.serverTimeoutSeconds) {
        const char* set = std::getenv(serverTimeoutVariable);
        if (set != nullptr && *set != '\0') return;
    }
    const double seconds = global.serverTimeoutSeconds.value_or(defaultServerTimeoutSeconds);
    // Zero or less asks for no limit: removing the variable brings back the endless wait even when
    // the environment had set one.
    if (seconds <= 0) {
        unsetenv(serverTimeoutVariable);
        return;
    }
    // The option counts seconds and the variable whole milliseconds, so 2.5 is stored as "2500".
    // The final 1 lets setenv replace an existing value, without which --timeout could not win.
    setenv(serverTimeoutVariable, std::to_string(std::lround(seconds * 1000)).c_str(), 1);
}

// Looks at the raw arguments because it is needed when parsing has failed, and the parsed options
// may then not hold the flag yet.
bool askedForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) return true;
    }
    return false;
}

int runSingleCommand(const GlobalOptions& global, const CommandRequest& request) {
    try {
        const OpenCamera camera(resolveCamera(global.camera), global.hello);
        const CommandContext context{chooseProgressSink(global.json), "", true};
        const CommandResult result = runCameraCommand(camera, request, context);
        printResult(result.body, global.json);
        // A command can fail without throwing: its result body is printed all the same, and the
        // reason goes to stderr so that it stays out of the output.
        if (result.exitStatus != 0) std::fprintf(stderr, "vzcam: %s\n", result.failure.c_str());
        return result.exitStatus;
    } catch (const CameraCallError& error) {
        // This handler and the one for ToolFailure run on to the shared return of 1 below; a usage
        // failure returns its own status.
        printCallFailure(commandName(request.kind), error, global.json);
    } catch (const UsageFailure& failure) {
        printUsageError(failure.what(), global.json);
        return exitUsage;
    } catch (const ToolFailure& failure) {
        printToolFailure(commandName(request.kind), failure, global.json);
    }
    return exitCameraFailure;
}

}  // namespace
}  // namespace vzcam_cli

int main(int argc, char** argv) {
    using namespace vzcam_cli;
    GlobalOptions global;
    CommandRequest request;
    const ParseOutcome parsed = parseCommandLine(argc, argv, global, request);
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
            std::fputs(parsed.text.c_str(), stdout);
            return 0;
        case ParseOutcome::Kind::UsageError:
            printUsageError(parsed.text, askedForJson(argc, argv));
            return exitUsage;
        case ParseOutcome::Kind::Run:
            break;
    }
    // The demo makes its own handles; every other command opens this one.
    if (request.kind != CommandKind::Demo) {
        // The name is checked before any command starts, so a bad one ends as a usage error with
        // status 2 instead of a failed open.
        if (const auto problem = cameraNameProblem(global.camera)) {
            printUsageError(*problem, global.json);
            return exitUsage;
        }
    }
    // Has to run before the switch, as the commands started there may open a remote camera and the
    // limit reaches the library only through the environment.
    applyServerTimeout(global);
    switch (request.kind) {
        case CommandKind::Demo:
            return runDemo(global, request);
        case CommandKind::Shell:
            return runShell(global);
        case CommandKind::List:
            // Discovery wins when a server is named as well; with neither given, the local devices
            // are listed.
            if (request.discover) return runDiscovery(request.probeSeconds, global.json);
            if (!request.listServer.empty())
                return runServerCameraList(request.listServer, global.json);
            return runDeviceList(global.json);
        case CommandKind::Probe:
            return runProbe({request.probePort, request.probeSeconds}, global.json);
        // The remaining kinds each act on one camera, and runSingleCommand opens it and turns
        // exceptions into an exit status.
        default:
            return runSingleCommand(global, request);
    }
}
