/*
 * Runs a command session on one camera: opens it, then reads lines until quit or end of input,
 * parses each and runs it on the same open handle. A line that fails is reported and remembered,
 * and the loop goes on to the next one. Failures inside a command are caught for each line, while
 * a CameraCallError raised outside a command, as on opening, ends the session with 1. Tab
 * completion borrows the same open camera to ask for its preset names.
 */
#include "vzcam/shell.h"

#include <cstdio>
#include <cstring>

#include "vzcam/camera_handle.h"
#include "vzcam/command_line.h"
#include "vzcam/commands.h"
#include "vzcam/line_input.h"
#include "vzcam/output_format.h"
#include "vzcam/shell_completion.h"
#include "vzcam/shell_words.h"
#include "vzcam/usage_failure.h"

namespace vzcam_cli {
namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The line asks for JSON even when it does not parse.
bool lineAsksForJson(const std::string& line) {
    // The words finished before a problem still count: --json go "Front gives true although the
    // quote is open, but a --json inside the open quote is not seen.
    for (const std::string& word : splitShellWords(line).words) {
        if (word == "--json") return true;
    }
    return false;
}

// True when the line did what it asked.
bool runLine(const OpenCamera& camera, const CommandRequest& request, bool json) {
    // The three failure types end here, so that a failed command costs its own line and not the
    // session.
    try {
        const CommandContext context{chooseProgressSink(json), "", false};
        const CommandResult result = runCameraCommand(camera, request, context);
        printResult(result.body, json);
        // A command can fail without throwing; its body is printed all the same, and the reason
        // goes to standard error.
        if (result.exitStatus != 0) std::fprintf(stderr, "vzcam: %s\n", result.failure.c_str());
        return result.exitStatus == 0;
    } catch (const CameraCallError& error) {
        printCallFailure(commandName(request.kind), error, json);
    } catch (const UsageFailure& failure) {
        printUsageError(failure.what(), json, "'presets' lists the presets.");
    } catch (const ToolFailure& failure) {
        printToolFailure(commandName(request.kind), failure, json);
    }
    return false;
}

void printHelp(const std::string& text, bool json) {
    if (json) {
        // In JSON mode the help is wrapped in an object, so that a program reading the output can
        // parse this too.
        printResult({{"command", "help"}, {"text", text}}, true);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::vector<std::string> presetNames(int16_t handle) {
    CameraPreset presets[VZ_PRESET_COUNT]{};
    std::vector<std::string> names;
    // A failed call gives no names, so Tab offers nothing and the line being typed is not
    // disturbed by an error.
    if (VZGETPRESET(handle, presets) != VZERR_OK) return names;
    for (const CameraPreset& preset : presets) {
        // strnlen stops at the end of the array, for a name that fills it without a terminator.
        std::string name(preset.name, strnlen(preset.name, sizeof preset.name));
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

LineInput::Completer completerFor(const OpenCamera& camera) {
    // Holds the camera by reference, so the camera must outlive the completer; in runShell it is
    // declared before the LineInput and so destroyed after it.
    return [&camera](const std::string& lineBeforeWord, const std::string& word, char quote) {
        return shellCompletions(splitShellWords(lineBeforeWord).words, word, quote,
                                [&camera] { return presetNames(camera.handle()); });
    };
}

}  // namespace

int runShell(const GlobalOptions& global) {
    // Stands outside the try, so what it throws goes to the caller.
    const CameraTarget target = resolveCamera(global.camera);
    try {
        OpenCamera camera(target, global.hello);
        LineInput input("vzcam> ", completerFor(camera));
        // A script piped in reads only what its lines print.
        if (!global.json && input.interactive()) {
            std::printf("vzcam shell on %s (%s, handle %d); 'help' lists the commands\n",
                        target.given.c_str(), target.remote ? "remote" : "local", camera.handle());
            std::fflush(stdout);
        }
        bool anyFailed = false;
        while (auto line = input.next()) {
            const std::string text = trimmed(*line);
            // Only a # that starts the line makes a comment; one further on is passed to the
            // parser.
            if (text.empty() || text[0] == '#') continue;
            CommandRequest request;
            const ParseOutcome parsed = parseShellLine(text, request);
            const bool json = global.json || request.json || lineAsksForJson(text);
            if (parsed.kind == ParseOutcome::Kind::Help) {
                printHelp(parsed.text, json);
                continue;
            }
            if (parsed.kind == ParseOutcome::Kind::UsageError) {
                printUsageError(parsed.text, json, "'help' lists the commands.");
                anyFailed = true;
                continue;
            }
            // Leaves by way of the return below, so a line that failed before quit still counts.
            if (request.kind == CommandKind::Quit) break;
            if (!runLine(camera, request, json)) anyFailed = true;
        }
        // Piped lines are a script: its caller learns that one failed.
        return anyFailed && !input.interactive() ? 1 : 0;
    } catch (const CameraCallError& error) {
        printCallFailure("shell", error, global.json);
        return 1;
    }
}

}  // namespace vzcam_cli
