// The camera commands, each on one open handle, each answering one JSON
// object (rendered for people by output_format).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vzcam/camera_handle.h"
#include "vzcam/command_request.h"
#include "vzcam/error_codes.h"
#include "vzcam/progress_display.h"

namespace vzcam_cli {

struct CommandContext {
    ProgressSink progress;
    std::string progressLabel;  // shown before the bar; the command name if empty
    // The process ends after this command. A local camera's moves are sent
    // by the motion timer inside this process, so they must be seen through
    // before it ends, --wait or not.
    bool lastCommand = true;
};

struct CommandResult {
    nlohmann::json body;
    int exitStatus = 0;
    std::string failure;  // why exitStatus is not 0, for standard error
};

// Throws CameraCallError and ToolFailure.
CommandResult runCameraCommand(const OpenCamera& camera, const CommandRequest& request,
                               const CommandContext& context);

nlohmann::json positionJson(const CameraPosition& position);
nlohmann::json optionsJson(const CameraOptions& options);
nlohmann::json presetJson(int number, const CameraPreset& preset);
nlohmann::json resultCodeJson(int16_t code, CodeSide side = CodeSide::Either);

}  // namespace vzcam_cli
