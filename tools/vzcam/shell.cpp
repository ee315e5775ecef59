#include "shell.h"

#include <cstdio>

#include "camera_handle.h"
#include "command_line.h"
#include "commands.h"
#include "line_input.h"
#include "output_format.h"
#include "usage_failure.h"

namespace vzcam_cli {
namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void runLine(const OpenCamera& camera, const CommandRequest& request, bool json) {
    try {
        const CommandContext context{chooseProgressSink(json), "", false};
        const CommandResult result = runCameraCommand(camera, request, context);
        printResult(result.body, json);
        if (result.exitStatus != 0) std::fprintf(stderr, "vzcam: %s\n", result.failure.c_str());
    } catch (const CameraCallError& error) {
        printCallFailure(commandName(request.kind), error, json);
    } catch (const UsageFailure& failure) {
        printUsageError(failure.what(), json, "'presets' lists the presets.");
    } catch (const ToolFailure& failure) {
        printToolFailure(commandName(request.kind), failure, json);
    }
}

}  // namespace

int runShell(const GlobalOptions& global) {
    const CameraTarget target = resolveCamera(global.camera);
    try {
        OpenCamera camera(target, global.hello);
        if (!global.json) {
            std::printf("vzcam shell on %s (%s, handle %d); 'help' lists the commands\n",
                        target.given.c_str(), target.remote ? "remote" : "local", camera.handle());
            std::fflush(stdout);
        }
        LineInput input("vzcam> ");
        while (auto line = input.next()) {
            const std::string text = trimmed(*line);
            if (text.empty() || text[0] == '#') continue;
            CommandRequest request;
            const ParseOutcome parsed = parseShellLine(text, request);
            if (parsed.kind == ParseOutcome::Kind::Help) {
                std::fputs(parsed.text.c_str(), stdout);
                std::fflush(stdout);
                continue;
            }
            if (parsed.kind == ParseOutcome::Kind::UsageError) {
                printUsageError(parsed.text, global.json, "'help' lists the commands.");
                continue;
            }
            if (request.kind == CommandKind::Quit) break;
            runLine(camera, request, global.json);
        }
        return 0;
    } catch (const CameraCallError& error) {
        printCallFailure("shell", error, global.json);
        return 1;
    }
}

}  // namespace vzcam_cli
