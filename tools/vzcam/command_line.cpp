/*
 * Turns program arguments or a shell line into a CommandRequest, a help text or a usage error.
 * Both parsers build a CLI11 app through addCameraCommands, let it fill a RawArguments, look up
 * the parsed subcommand with chosenCommand and pass the raw text to checkArguments for conversion
 * and range checks. CLI11 writes through references into RawArguments and CommandSet points into
 * the app, so all three must stay alive together until the checks are done. The shell's help and
 * completion build the same app without parsing, so they follow the command table by themselves.
 */
#include "vzcam/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "tools/vzcam_version.h"
#include "vzcam/shell_words.h"

namespace vzcam_cli {
namespace {

// The arguments as CLI11 hands them over, before they are checked.
// Numbers stay text here, so that a word that is not one is refused with
// the range it should have been in.
struct RawArguments {
    std::vector<std::string> position;
    bool wait = false;
    std::string waitSeconds = "30";
    // For go this may hold a preset's name instead; checkArguments tells the two apart.
    std::string presetNumber;
    std::string presetName;
    bool here = false;
    std::string controlName;
    std::vector<std::string> assignments;
    std::string size;
    std::string depthBits = "24";
    std::string helpTopic;
    std::vector<std::string> by;
    std::string speed;
    std::string output;
    std::string demoOut = "vzcam-demo";
    std::string serverPath;
    std::string probePort;
    std::string probeSeconds = "30";
    std::string discoverSeconds = "3";
    bool discover = false;
    std::string listServer;
};

// Keeps the commands in the order they were added, which is the order the shell help shows. The
// two options are kept because their text cannot tell whether they were given: --name "" looks
// like no name, and --timeout 3 looks like the default. listTimeoutOption stays null in the shell,
// which has no list command.
struct CommandSet {
    std::vector<std::pair<CommandKind, CLI::App*>> commands;
    CLI::Option* presetNameOption = nullptr;
    CLI::Option* listTimeoutOption = nullptr;
};

std::string controlNameList() {
    std::string known;
    for (int i = 0; i < controlNameCount; ++i) {
        known += (i ? ", " : "") + std::string(controlNames()[i].name);
    }
    return known;
}

// One line per key with the values it takes.
std::string optionKeyHelp() {
    std::string text = "keys and values:";
    for (int i = 0; i < optionFieldCount; ++i) {
        const OptionField& field = optionFields()[i];
        text += std::string("\n  ") + field.key + ": ";
        text += field.flag ? std::string("TRUE or FALSE (1 or 0)")
                           : std::to_string(field.min) + ".." + std::to_string(field.max) + " (" +
                                 field.rangeReason + ")";
    }
    return text;
}

void addHelpCommand(CLI::App* help, RawArguments& raw) {
    help->add_option("COMMAND", raw.helpTopic, "the command to explain");
}

void addSpeedOption(CLI::App* command, RawArguments& raw) {
    CLI::Option* speed = command->add_option(
        "--speed", raw.speed,
        "pan and tilt speed 10..1000 for this move only; the previous speeds are put back "
        "after it (vzcam follows the move to its end)");
    speed->type_name("N");
}

void addWaitOptions(CLI::App* command, RawArguments& raw) {
    command->add_flag("--wait", raw.wait, "wait until the camera reaches the target or settles");
    command
        ->add_option("--timeout", raw.waitSeconds, "longest wait in seconds, 0.1..600 (default 30)")
        ->type_name("SECONDS");
}

CommandSet addCameraCommands(CLI::App& app, RawArguments& raw, bool shell) {
    CommandSet set;
    // Registers a subcommand under its commandName word and records it with its kind, so that
    // parsing, help and completion draw on one list.
    auto add = [&](CommandKind kind, const char* description) {
        CLI::App* command = app.add_subcommand(commandName(kind), description);
        set.commands.emplace_back(kind, command);
        return command;
    };
    add(CommandKind::Status, "show position, options and (remote) the server's verdict");

    CLI::App* move =
        add(CommandKind::Move, "move to PAN TILT ZOOM, or by DPAN DTILT DZOOM (caller units)");
    // Not marked required, because --by is the other way to give a move; checkArguments reports it
    // when both are absent.
    CLI::Option* to =
        move->add_option("POSITION", raw.position, "pan -500..500, tilt -200..200, zoom 0..128")
            ->type_name("INT")
            ->expected(3);
    // Through excludes, CLI11 refuses a line that has both forms, so checkArguments can look at
    // --by first without dropping a position.
    move->add_option("--by", raw.by,
                     "move by DPAN DTILT DZOOM from where the camera is (kept inside the ranges)")
        ->type_name("INT")
        ->expected(3)
        ->excludes(to);
    addSpeedOption(move, raw);
    addWaitOptions(move, raw);

    CLI::App* go = add(CommandKind::Go, "move to preset N (1..8) or to the preset called NAME");
    go->add_option("N|NAME", raw.presetNumber,
                   "preset number 1..8, or a preset's name (exact, else without regard to case)")
        ->type_name("")
        ->required();
    addSpeedOption(go, raw);
    addWaitOptions(go, raw);

    CLI::App* control = add(CommandKind::Control, "send one control: reset, home, pan-right, ...");
    control->add_option("NAME", raw.controlName, "one of: " + controlNameList())
        ->type_name("NAME")
        ->required();

    CLI::App* options = add(CommandKind::Options, "show the options, or change KEY=VALUE ones");
    options->add_option("KEY=VALUE", raw.assignments, optionKeyHelp());

    add(CommandKind::Presets, "show the eight presets");

    CLI::App* preset = add(CommandKind::Preset, "store preset N: --here or PAN TILT ZOOM");
    preset->add_option("N", raw.presetNumber, "preset number 1..8")->type_name("N")->required();
    set.presetNameOption =
        preset->add_option("--name", raw.presetName, "name, at most 30 characters");
    CLI::Option* here = preset->add_flag("--here", raw.here, "store the current position");
    CLI::Option* where =
        preset->add_option("POSITION", raw.position, "the position")->type_name("INT")->expected(3);
    // CLI11 refuses --here together with a position; a preset with neither is caught later in
    // checkArguments.
    here->excludes(where);

    CLI::App* capture = add(CommandKind::Capture, "capture one frame into FILE");
    capture->add_option("--size", raw.size, "size index 0..15 or WIDTHxHEIGHT (default 320x240)");
    capture->add_option("--depth", raw.depthBits, "8, 16 or 24 bits (default 24)")
        ->type_name("BITS");
    capture->add_option("-o,--output", raw.output, "FILE.png, FILE.bmp or FILE.raw")->required();

    // Status through capture are common to both callers and help is added in either branch. Lock,
    // unlock and quit exist only in the shell; shell, list, probe and demo only on the command
    // line.
    if (shell) {
        add(CommandKind::Lock, "take the control lock");
        add(CommandKind::Unlock, "release the control lock");
        addHelpCommand(add(CommandKind::Help, "show this help, or one command's"), raw);
        CLI::App* quit = add(CommandKind::Quit, "leave the shell");
        // check_name matches aliases too, so "help exit" explains quit.
        quit->alias("exit");
    } else {
        addHelpCommand(add(CommandKind::Help, "show this help, or one command's"), raw);
        add(CommandKind::Shell, "interactive session on one open handle");
        CLI::App* list = add(CommandKind::List,
                             "list serial ports, video devices and their PTZ controls, video "
                             "sources and the simulated camera");
        list->add_option("--server", raw.listServer,
                         "HOST:PORT of a vzcamd's HTTP server (its --http-listen): list the "
                         "server's cameras instead");
        list->add_flag("--discover", raw.discover,
                       "ask the network's ONVIF cameras to answer (WS-Discovery) instead");
        set.listTimeoutOption =
            list->add_option("--timeout", raw.discoverSeconds,
                             "with --discover: how long answers are gathered, 0.1..60 seconds "
                             "(default 3)")
                ->type_name("SECONDS");
        CLI::App* probe =
            add(CommandKind::Probe, "find out what answers on PORT and the setting to use");
        probe
            ->add_option("PORT", raw.probePort,
                         "a serial device (/dev/ttyUSB0), a V4L2 device (/dev/video0) or "
                         "HOST[:PORT]")
            ->required();
        probe
            ->add_option("--timeout", raw.probeSeconds,
                         "the whole probe's bound, 1..600 seconds (default 30)")
            ->type_name("SECONDS");
        CLI::App* demo = add(CommandKind::Demo, "run the end-to-end demonstration");
        demo->add_option("--out", raw.demoOut, "output directory (default ./vzcam-demo)");
        demo->add_option("--server", raw.serverPath, "path of the vzcamd program");
    }
    return set;
}

// Converts the text of the chosen command into request and returns the first problem, or nothing.
// After a problem request may be half filled and must not be run. optionChanges is appended to, so
// each command needs a fresh request.
std::optional<std::string> checkArguments(CommandKind kind, const RawArguments& raw,
                                          const CommandSet& set, CommandRequest& request) {
    request.kind = kind;
    request.wait = raw.wait;
    if (kind == CommandKind::Move || kind == CommandKind::Go) {
        // Parsed whether or not --wait was given, so a bad --timeout is refused in either case.
        if (auto problem =
                parseSeconds("timeout", raw.waitSeconds, 0.1, 600, request.waitSeconds)) {
            return problem;
        }
    }
    auto takePosition = [&]() { return parsePosition(raw.position, request.position); };
    auto takePresetNumber = [&]() -> std::optional<std::string> {
        long number = 0;
        if (auto problem = parseNumberArgument(presetArgument, raw.presetNumber, number)) {
            return problem;
        }
        // The narrowing cast relies on parseNumberArgument having held the number to the range in
        // presetArgument.
        request.presetNumber = static_cast<int16_t>(number);
        return std::nullopt;
    };
    // Only move and go declare --speed; for the other commands the text stays empty and the
    // request's speed is left alone.
    if (!raw.speed.empty()) {
        long speed = 0;
        if (auto problem = parseNumberArgument(moveSpeedArgument, raw.speed, speed)) {
            return problem;
        }
        request.speed = static_cast<int16_t>(speed);
    }
    switch (kind) {
        case CommandKind::Move:
            if (!raw.by.empty()) {
                CameraPosition change{};
                if (auto problem = parsePositionChange(raw.by, change)) return problem;
                request.by = change;
                return std::nullopt;
            }
            // CLI11 accepts three words or none here, so an empty list means that neither form was
            // given.
            if (raw.position.empty()) return "move needs PAN TILT ZOOM or --by DPAN DTILT DZOOM";
            return takePosition();
        case CommandKind::Go:
            // A whole number is taken as a preset number and not looked up as a name: "go 3" means
            // preset 3 even if another preset is called "3", and "go 9" meets the range check.
            // Other text is passed on as a name, to be resolved when the command runs.
            if (!isWholeNumber(raw.presetNumber)) {
                request.presetByName = raw.presetNumber;
                return std::nullopt;
            }
            return takePresetNumber();
        case CommandKind::Control: {
            auto code = controlCodeByName(raw.controlName);
            if (!code) {
                return "unknown control '" + raw.controlName + "' (controls: " + controlNameList() +
                       ")";
            }
            request.controlCode = *code;
            return std::nullopt;
        }
        case CommandKind::Options:
            // Every pair is parsed before the command can run, so one bad pair in the line means
            // that none of the changes is applied.
            for (const std::string& text : raw.assignments) {
                OptionAssignment assignment{};
                if (auto problem = parseOptionAssignment(text, assignment)) return problem;
                request.optionChanges.push_back(assignment);
            }
            return std::nullopt;
        case CommandKind::Preset: {
            if (auto problem = takePresetNumber()) return problem;
            // count() separates an absent --name from an empty one: an empty name that was given
            // still goes through checkPresetName and into the request.
            if (set.presetNameOption->count() > 0) {
                if (auto problem = checkPresetName(raw.presetName)) return problem;
                request.presetName = raw.presetName;
            }
            request.here = raw.here;
            if (raw.here) return std::nullopt;
            if (raw.position.size() != 3) return "preset needs --here or PAN TILT ZOOM";
            return takePosition();
        }
        case CommandKind::Capture: {
            // Without --size the request keeps the sizeIndex it came with. The depth has a default
            // text, so it is parsed even when --depth is absent.
            if (!raw.size.empty()) {
                if (auto problem = parseFrameSize(raw.size, request.format.sizeIndex)) {
                    return problem;
                }
            }
            if (auto problem = parseFrameDepth(raw.depthBits, request.format.depthIndex)) {
                return problem;
            }
            request.outputPath = raw.output;
            // Sets fileKind from the output name; a problem with that name becomes the result of
            // the whole check.
            return imageFileKindOf(raw.output, request.fileKind);
        }
        case CommandKind::Probe:
            request.probePort = raw.probePort;
            return parseSeconds("timeout", raw.probeSeconds, 1, 600, request.probeSeconds);
        case CommandKind::List:
            request.discover = raw.discover;
            request.listServer = raw.listServer;
            // The default "3" would hide a misplaced --timeout, so the option itself is asked. Its
            // pointer is set here, since list exists only in the command set that creates it.
            if (!raw.discover && set.listTimeoutOption->count() > 0) {
                return "list takes --timeout only with --discover";
            }
            if (raw.discover && !raw.listServer.empty()) {
                return "list takes --discover or --server, not both";
            }
            // The gathering time travels in probeSeconds, the field probe uses for its own bound.
            // Without --discover this parses the default 3, which lies inside the range.
            return parseSeconds("timeout", raw.discoverSeconds, 0.1, 60, request.probeSeconds);
        case CommandKind::Demo:
            request.demoOut = raw.demoOut;
            request.serverPath = raw.serverPath;
            return std::nullopt;
        // Covers the commands that bring no arguments of their own: status, presets, shell, lock,
        // unlock and quit. Help does not get here, as both parsers answer it first.
        default:
            return std::nullopt;
    }
}

// "help" alone: the whole help; "help COMMAND": that command's.
ParseOutcome helpFor(const CommandSet& set, const std::string& topic, std::string whole,
                     const std::string& usagePrefix) {
    if (topic.empty()) return {ParseOutcome::Kind::Help, std::move(whole)};
    // Collected during the search, so the list is complete only when no command matched, which is
    // the one case that prints it.
    std::string known;
    for (const auto& [kind, command] : set.commands) {
        if (command->check_name(topic))
            return {ParseOutcome::Kind::Help, command->help(usagePrefix)};
        known += (known.empty() ? "" : ", ") + command->get_name();
    }
    return {ParseOutcome::Kind::UsageError,
            "no command '" + topic + "' to explain (commands: " + known + ")"};
}

// require_subcommand(1) lets through no more than one command, so the first parsed one is the
// answer. Nothing is returned when none was reached, as with a bare --help, and parseShellLine
// relies on that to choose its own help.
std::optional<CommandKind> chosenCommand(const CommandSet& set) {
    for (const auto& [kind, command] : set.commands) {
        if (command->parsed()) return kind;
    }
    return std::nullopt;
}

ParseOutcome usageError(std::string text) {
    return {ParseOutcome::Kind::UsageError, std::move(text)};
}

// CLI11 reports a word that names no command as a missing command; the word
// itself is the better message.
ParseOutcome parseFailure(const CLI::App& app, const CLI::ParseError& error) {
    const std::vector<std::string> left = app.remaining();
    // rfind with position 0 is a prefix test. "vzcam fly" leaves "fly" over and gets the unknown
    // command message, while "vzcam --fly" keeps CLI11's own text. Once a command was recognised,
    // leftover words are errors of that command and also keep CLI11's text.
    if (!left.empty() && app.get_subcommands().empty() && left.front().rfind("-", 0) != 0) {
        return usageError("unknown command '" + left.front() + "'");
    }
    return usageError(error.what());
}

}  // namespace

// These words are what CLI11 matches as subcommands and what completion offers, so changing one
// changes the command line. The switch has no default label, which lets a compiler that checks
// enum switches point out a new kind without a word.
const char* commandName(CommandKind kind) {
    switch (kind) {
        case CommandKind::Status:
            return "status";
        case CommandKind::Move:
            return "move";
        case CommandKind::Go:
            return "go";
        case CommandKind::Control:
            return "control";
        case CommandKind::Options:
            return "options";
        case CommandKind::Presets:
            return "presets";
        case CommandKind::Preset:
            return "preset";
        case CommandKind::Capture:
            return "capture";
        case CommandKind::Shell:
            return "shell";
        case CommandKind::Demo:
            return "demo";
        case CommandKind::List:
            return "list";
        case CommandKind::Probe:
            return "probe";
        case CommandKind::Lock:
            return "lock";
        case CommandKind::Unlock:
            return "unlock";
        case CommandKind::Help:
            return "help";
        case CommandKind::Quit:
            return "quit";
    }
    return "unknown";
}

ParseOutcome parseCommandLine(int argc, char** argv, GlobalOptions& global,
                              CommandRequest& request) {
    CLI::App app{"vzcam: drive a pan/tilt/zoom camera, local or through a camera server", "vzcam"};
    // Lets program options follow the command, as in "vzcam status --json": an option the
    // subcommand does not know goes up to the app. For the same reason --timeout after status is
    // the server's, while after move it is the move's own. This must come before
    // addCameraCommands, because a CLI11 subcommand copies the setting when it is created.
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", "vzcam " VZCAM_VERSION);
    std::string camera;
    CLI::Option* cameraOption =
        app.add_option("--camera", camera,
                       "COM1, com3, HOST[:PORT], ADDRESS[:PORT] or sim (default: "
                       "$VZCAM_CAMERA, else COM1)");
    app.add_option("--hello", global.hello, "text sent to a camera server when connecting");
    app.add_flag("--json", global.json, "print one JSON object per command");
    std::string serverTimeout;
    CLI::Option* serverTimeoutOption =
        app.add_option("--timeout", serverTimeout,
                       "longest wait for a camera server that sends nothing, in seconds: 0 "
                       "(for ever) or 0.1..3600 (default 10, or $VZCAM_REMOTE_TIMEOUT_MS); "
                       "after move or go, --timeout is that command's wait")
            ->type_name("SECONDS");
    RawArguments raw;
    CommandSet set = addCameraCommands(app, raw, false);
    // Once a command is chosen, CLI11 gives that command's help instead.
    const std::string wholeHelp = app.help();
    // CLI11 also reports help and version requests by throwing, and those types derive from
    // ParseError. Their handlers must therefore stand before the general one, or "--help" would
    // come out as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return {ParseOutcome::Kind::Help, app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return {ParseOutcome::Kind::Help, app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::CallForVersion& version) {
        return {ParseOutcome::Kind::Help, std::string(version.what()) + "\n"};
    } catch (const CLI::ParseError& error) {
        return parseFailure(app, error);
    }
    // The option wins over VZCAM_CAMERA, which wins over COM1. A variable that is set but empty
    // counts as unset.
    if (cameraOption->count() > 0) {
        global.camera = camera;
    } else if (const char* fromEnvironment = std::getenv("VZCAM_CAMERA");
               fromEnvironment && *fromEnvironment) {
        global.camera = fromEnvironment;
    } else {
        global.camera = "COM1";
    }
    // Without the option serverTimeoutSeconds stays as the caller set it, so that "not given" is
    // not confused with 0, which waits for ever.
    if (serverTimeoutOption->count() > 0) {
        double seconds = 0;
        // Just the text "0" skips the range and leaves seconds at 0; "0.0" is still measured
        // against 0.1..3600.
        if (serverTimeout != "0") {
            if (auto problem = parseSeconds("--timeout", serverTimeout, 0.1, 3600, seconds)) {
                return usageError(*problem + " (0 waits for ever)");
            }
        }
        global.serverTimeoutSeconds = seconds;
    }
    auto kind = chosenCommand(set);
    if (!kind) return usageError("no command given");
    // Answered before checkArguments. The whole help was taken before parsing, because afterwards
    // app.help() would describe the help command itself.
    if (*kind == CommandKind::Help) return helpFor(set, raw.helpTopic, wholeHelp, "vzcam");
    if (auto problem = checkArguments(*kind, raw, set, request)) return usageError(*problem);
    return {};
}

// Takes no GlobalOptions, since the camera and server settings were fixed when the session began;
// --json goes into request and so holds for this line alone.
ParseOutcome parseShellLine(const std::string& line, CommandRequest& request) {
    CLI::App app{"vzcam shell", ""};
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", request.json, "this line's output as one JSON object");
    RawArguments raw;
    CommandSet set = addCameraCommands(app, raw, true);
    // The words as a shell reads them (CLI11's own split of a line keeps a
    // backslash and the blank after it apart); CLI11 takes them last first.
    ShellWords words = splitShellWords(line);
    // Unbalanced quoting and the like end here. A line without any words goes on and comes back as
    // a usage error, because require_subcommand(1) is not met.
    if (words.problem) return usageError(*words.problem);
    // For "go 3 --wait" the vector passed on is "--wait", "3", "go"; in typed order CLI11 would
    // meet "--wait" first and "go" last.
    std::vector<std::string> arguments(words.words.rbegin(), words.words.rend());
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        // "--help" alone asks for the shell's own help.
        if (!chosenCommand(set)) return {ParseOutcome::Kind::Help, shellHelpText()};
        return {ParseOutcome::Kind::Help, app.help()};
    } catch (const CLI::ParseError& error) {
        return parseFailure(app, error);
    }
    auto kind = chosenCommand(set);
    if (!kind) return usageError("no command given");
    // The empty prefix leaves a program name out of the usage text, as a shell line starts with
    // the command.
    if (*kind == CommandKind::Help) return helpFor(set, raw.helpTopic, shellHelpText(), "");
    if (auto problem = checkArguments(*kind, raw, set, request)) return usageError(*problem);
    return {};
}

std::vector<std::string> shellCommandWords() {
    CLI::App app{"", ""};
    RawArguments raw;
    std::vector<std::string> words;
    // The loop binds to a member of the returned CommandSet, which keeps that temporary alive
    // until the loop ends. The commands themselves belong to app.
    for (const auto& [kind, command] : addCameraCommands(app, raw, true).commands) {
        words.push_back(command->get_name());
        for (const std::string& alias : command->get_aliases()) words.push_back(alias);
    }
    return words;
}

std::vector<std::string> shellOptionWords(const std::string& commandWord) {
    CLI::App app{"", ""};
    RawArguments raw;
    // --json belongs to the app rather than to a command, so the loop below would not find it. A
    // word that names no command gets just these two.
    std::vector<std::string> words{"--json", "--help"};
    for (const auto& [kind, command] : addCameraCommands(app, raw, true).commands) {
        if (!command->check_name(commandWord)) continue;
        for (const CLI::Option* option : command->get_options()) {
            // get_lnames gives names without their dashes. Positional arguments have no long names
            // and so add nothing.
            for (const std::string& name : option->get_lnames()) words.push_back("--" + name);
        }
    }
    std::sort(words.begin(), words.end());
    // unique drops only neighbouring duplicates, hence the sort before it. --help does occur twice
    // for a known command: once from the starting list and once among the command's own CLI11
    // options.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The shell's commands as a person at its prompt types them; CLI11's own
// help would describe a program called with subcommands.
std::string shellHelpText() {
    CLI::App app{"", ""};
    RawArguments raw;
    std::vector<std::pair<std::string, std::string>> rows;
    // The first column's width is known only after all names were seen, so the rows are gathered
    // first and printed in a second pass.
    size_t width = 0;
    for (const auto& [kind, command] : addCameraCommands(app, raw, true).commands) {
        std::string names = command->get_name();
        for (const std::string& alias : command->get_aliases()) names += ", " + alias;
        width = std::max(width, names.size());
        rows.emplace_back(std::move(names), command->get_description());
    }
    std::string text =
        "Commands, one per line ('help COMMAND' or 'COMMAND --help' explains one):\n";
    for (const auto& [names, description] : rows) {
        // width is the longest size, so the subtraction cannot wrap and at least two blanks follow
        // a name. "quit, exit" sets it to 10, which gives "go" 10 + 2 - 2 = 10 blanks.
        text += "  " + names + std::string(width + 2 - names.size(), ' ') + description + "\n";
    }
    return text +
           "A word with blanks is quoted, go \"Front door\", or escaped, go Front\\ door;\n"
           "--json on a line prints that line's result as one JSON object.\n";
}

}  // namespace vzcam_cli
