/*
 * Chooses between JSON and text for a finished command and writes it out. formatHuman looks at the
 * command member of the body and hands the body to one formatter, which reads its members with
 * at() and so throws if a required one is missing. Results go to standard output through
 * printResult; the failure printers write to standard error first and, with --json, send an error
 * object through printResult as well. The kind member of that object tells the failures apart:
 * camera, usage, tool or outcome.
 */
#include "vzcam/output_format.h"

#include <cstdio>
#include <sstream>

#include "vzcam/argument_tables.h"
#include "vzcam/error_codes.h"
#include "vzcam/outcome_checks.h"
#include "vzcam/text_escaping.h"

namespace vzcam_cli {
namespace {

using nlohmann::json;

// A string member from outside the tool, safe to print on a terminal.
std::string shown(const json& value) {
    return printableText(value.get<std::string>());
}

// An axis the camera does not report is null: "unknown".
std::string axisText(const json& value) {
    return value.is_null() ? std::string("unknown") : std::to_string(value.get<int>());
}

std::string positionText(const json& position) {
    return "pan " + axisText(position.at("pan")) + "  tilt " + axisText(position.at("tilt")) +
           "  zoom " + axisText(position.at("zoom"));
}

// In the order of the record, not the alphabetical order of the object.
std::string optionsText(const json& options) {
    std::ostringstream out;
    // Fields that the body lacks are skipped, and a key that is not in the table is not printed.
    for (int i = 0; i < optionFieldCount; ++i) {
        const std::string key = optionFields()[i].key;
        if (!options.contains(key)) continue;
        // The value starts 18 characters after the start of the key: a key of 9 gets 9 spaces. The
        // cap at 17 leaves at least one space and keeps the unsigned subtraction from going below
        // zero.
        out << "  " << key << std::string(18 - std::min<size_t>(17, key.size()), ' ')
            << options.at(key).get<int>() << "\n";
    }
    return out.str();
}

std::string formatStatus(const json& body) {
    std::ostringstream out;
    out << "camera    " << shown(body.at("camera")) << " (" << body.at("kind").get<std::string>()
        << ", handle " << body.at("handle").get<int>() << ")\n";
    // A null position must come with position_unknown, the text that says why.
    if (body.at("position").is_null()) {
        out << "position  unknown: " << shown(body.at("position_unknown")) << "\n";
    } else {
        out << "position  " << positionText(body.at("position"))
            << (body.value("position_estimated", false) ? "  (estimated: the head reports none)"
                                                        : "")
            << "\n";
    }
    // What the handle may do now, from its state; a server's verdict at the
    // open follows when it was not favourable.
    out << (body.contains("server_verdict") ? "server    " : "state     ")
        << body.at("control").get<std::string>();
    // Code 0 adds nothing; another code is worded for the remote side, since it came from the
    // server.
    if (body.contains("server_verdict") && body.at("server_verdict").at("code").get<int>() != 0)
        out << " ("
            << resultCodeText(body.at("server_verdict").at("code").get<int16_t>(), CodeSide::Remote)
            << ")";
    out << "\n";
    out << "options\n" << optionsText(body.at("options"));
    return out.str();
}

// Serves both move and go. A body with a preset must also carry its name, which may be empty.
std::string formatMotion(const json& body) {
    std::ostringstream out;
    if (body.contains("preset")) {
        out << "preset " << body.at("preset").get<int>();
        const std::string name = shown(body.at("name"));
        if (!name.empty()) out << " \"" << name << "\"";
        out << ": ";
    }
    const std::string outcome = body.at("outcome").get<std::string>();
    // Leaves before elapsed_ms and position are read, so a body for a move that was only sent
    // needs neither.
    if (outcome == "sent") {
        out << "moving to " << positionText(body.at("target")) << "\n";
        return out.str();
    }
    const double seconds = body.at("elapsed_ms").get<double>() / 1000.0;
    char elapsed[32];
    // 1234 ms prints as 1.2 s.
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    if (outcome == "not_reached") {
        out << "did not reach " << positionText(body.at("target")) << ": stopped at "
            << positionText(body.at("position")) << " after " << elapsed << "\n";
    } else if (outcome == "reached") {
        out << "reached " << positionText(body.at("position")) << " in " << elapsed << "\n";
    } else if (outcome == "settled") {
        out << "settled at " << positionText(body.at("position")) << " after " << elapsed
            << " (target " << positionText(body.at("target")) << ")\n";
    } else if (outcome == "stopped") {
        out << "stopped at " << positionText(body.at("position")) << " after " << elapsed
            << " (target " << positionText(body.at("target")) << ")\n";
    } else {
        // An outcome word not listed above lands here, so a new one needs its own branch to read
        // differently.
        out << "still moving at " << positionText(body.at("position")) << " after " << elapsed
            << " (target " << positionText(body.at("target")) << ")\n";
    }
    return out.str();
}

std::string formatOptions(const json& body) {
    std::ostringstream out;
    if (!body.at("changed").empty()) {
        out << "changed";
        for (const json& key : body.at("changed")) out << " " << key.get<std::string>();
        out << "\n";
    }
    out << optionsText(body.at("options"));
    return out.str();
}

std::string formatPresets(const json& body) {
    std::ostringstream out;
    char line[96];
    // Heading and rows share the column widths 2, 5, 5 and 5, which have to change together. The
    // axes are read as plain integers, without the null case of axisText.
    std::snprintf(line, sizeof line, "%2s %5s %5s %5s  %s\n", "N", "PAN", "TILT", "ZOOM", "NAME");
    out << line;
    for (const json& preset : body.at("presets")) {
        std::snprintf(line, sizeof line, "%2d %5d %5d %5d  %s\n", preset.at("number").get<int>(),
                      preset.at("pan").get<int>(), preset.at("tilt").get<int>(),
                      preset.at("zoom").get<int>(), shown(preset.at("name")).c_str());
        out << line;
    }
    return out.str();
}

std::string formatPreset(const json& body) {
    const json& preset = body.at("preset");
    std::ostringstream out;
    // positionText only needs pan, tilt and zoom members, so the preset itself can serve as the
    // position.
    out << "stored preset " << preset.at("number").get<int>() << " \"" << shown(preset.at("name"))
        << "\": " << positionText(preset) << "\n";
    return out.str();
}

std::string formatCapture(const json& body) {
    std::ostringstream out;
    out << "wrote " << shown(body.at("file")) << " (" << body.at("file_format").get<std::string>()
        << ", " << body.at("width").get<int>() << "x" << body.at("height").get<int>() << ", "
        << body.at("depth").get<int>() << " bits)\n";
    return out.str();
}

}  // namespace

std::string formatHuman(const nlohmann::json& body) {
    const std::string command = body.value("command", "");
    if (command == "status") return formatStatus(body);
    if (command == "move" || command == "go") return formatMotion(body);
    if (command == "control") {
        return "sent control " + body.at("control").get<std::string>() + " (" +
               std::to_string(body.at("code").get<int>()) + ")\n";
    }
    if (command == "options") return formatOptions(body);
    if (command == "presets") return formatPresets(body);
    if (command == "preset") return formatPreset(body);
    if (command == "capture") return formatCapture(body);
    if (command == "lock") return "lock taken\n";
    if (command == "unlock") return "lock released\n";
    // Commands without a formatter, and a body without a command, come out as indented JSON. dump
    // throws on invalid UTF-8, hence the cleaning first.
    return withValidUtf8(body).dump(2) + "\n";
}

void printResult(const nlohmann::json& body, bool json) {
    // Never throws: every string is valid UTF-8 by then, and the replacing
    // handler stands behind that.
    const std::string text =
        json ? withValidUtf8(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                   "\n"
             : formatHuman(body);
    std::fputs(text.c_str(), stdout);
    // Output to a pipe or file is buffered in blocks; the flush hands the result over at once.
    std::fflush(stdout);
}

// Standard error gets up to two lines, the description if there is one and then the call's
// message. The JSON has a single message and prefers the description; call, code, name and detail
// carry the rest.
void printCallFailure(const std::string& command, const CameraCallError& error, bool json) {
    if (!error.description().empty())
        std::fprintf(stderr, "vzcam: %s\n", printableText(error.description()).c_str());
    std::fprintf(stderr, "vzcam: %s\n", error.message().c_str());
    if (json) {
        const ResultCodeInfo info = describeResultCode(error.code(), error.side());
        const std::string message =
            error.description().empty() ? error.message() : error.description();
        // nlohmann::json makes an object of a braced list whose elements are all pairs starting
        // with a string; one element of another shape would turn the list into an array.
        nlohmann::json body = {{"command", command},
                               {"error",
                                {{"kind", "camera"},
                                 {"call", error.call()},
                                 {"code", info.code},
                                 {"name", info.name},
                                 {"meaning", info.meaning},
                                 {"detail", error.detail()},
                                 {"message", message}}}};
        // Added only after a time-out, so a reader of the JSON has to treat reason as optional
        // here.
        if (error.timedOut()) body["error"]["reason"] = "timed_out";
        printResult(body, true);
    }
}

void printUsageError(const std::string& message, bool json, const char* hint) {
    // The hint stays out of the JSON, which has no command member either, unlike the other
    // failures.
    std::fprintf(stderr, "vzcam: %s\n%s\n", message.c_str(), hint);
    if (json) printResult({{"error", {{"kind", "usage"}, {"message", message}}}}, true);
}

void printToolFailure(const std::string& command, const std::string& message, bool json) {
    std::fprintf(stderr, "vzcam: %s\n", message.c_str());
    if (json) {
        printResult({{"command", command}, {"error", {{"kind", "tool"}, {"message", message}}}},
                    true);
    }
}

void printToolFailure(const std::string& command, const ToolFailure& failure, bool json) {
    // The cast finds an OutcomeFailure behind the base reference; other failures take the plain
    // overload and get the kind tool, without reason or state.
    const auto* outcome = dynamic_cast<const OutcomeFailure*>(&failure);
    if (outcome == nullptr) {
        printToolFailure(command, failure.what(), json);
        return;
    }
    std::fprintf(stderr, "vzcam: %s\n", printableText(outcome->what()).c_str());
    if (json) {
        printResult({{"command", command},
                     {"error",
                      {{"kind", "outcome"},
                       {"reason", outcome->reason()},
                       {"state", stateJson(outcome->state())},
                       {"message", outcome->what()}}}},
                    true);
    }
}

}  // namespace vzcam_cli
