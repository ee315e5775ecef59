// What one command line (or one shell line) asks for, checked and typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/vzcam.h"
#include "vzcam/argument_tables.h"

namespace vzcam_cli {

enum class CommandKind {
    Status,
    Move,
    Go,
    Control,
    Options,
    Presets,
    Preset,
    Capture,
    Shell,
    Demo,
    List,
    Probe,
    Lock,    // shell only
    Unlock,  // shell only
    Help,
    Quit,  // shell only
};

const char* commandName(CommandKind kind);

struct GlobalOptions {
    std::string camera;  // as given, or from VZCAM_CAMERA, or COM1
    std::string hello;
    bool json = false;
    // --timeout: how long a remote handle may wait on a silent server; 0 for
    // ever. Unset: $VZCAM_REMOTE_TIMEOUT_MS, else the default.
    std::optional<double> serverTimeoutSeconds;
};

struct CommandRequest {
    CommandKind kind = CommandKind::Status;
    CameraPosition position{};         // move, preset (when not --here)
    bool wait = false;                 // move, go
    double waitSeconds = 30;           // move, go
    std::optional<CameraPosition> by;  // move --by: the change from where the camera is
    std::optional<int16_t> speed;      // move, go --speed: pan and tilt speed for this move
    int16_t presetNumber = 0;          // go, preset
    std::string presetByName;          // go NAME: the number is looked up
    std::optional<std::string> presetName;
    bool here = false;        // preset
    int16_t controlCode = 0;  // control
    std::vector<OptionAssignment> optionChanges;
    CaptureFormat format{7, 2, 0, 0};  // capture
    std::string outputPath;
    ImageFileKind fileKind = ImageFileKind::Png;
    std::string demoOut = "vzcam-demo";  // demo
    std::string serverPath;              // demo
    std::string probePort;               // probe
    double probeSeconds = 30;            // probe, list --discover
    bool discover = false;               // list
    std::string listServer;              // list --server: HOST:PORT of its HTTP server
    bool json = false;                   // shell: this line's output as JSON
};

}  // namespace vzcam_cli
