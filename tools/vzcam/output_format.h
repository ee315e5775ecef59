// How results and failures reach the user: one JSON object on standard
// output with --json, readable lines otherwise; failures also on standard
// error.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vzcam/camera_call.h"

namespace vzcam_cli {

// The lines a person reads for a command's JSON body.
std::string formatHuman(const nlohmann::json& body);

void printResult(const nlohmann::json& body, bool json);
void printCallFailure(const std::string& command, const CameraCallError& error, bool json);
void printUsageError(const std::string& message, bool json,
                     const char* hint = "Run with --help for more information.");
void printToolFailure(const std::string& command, const std::string& message, bool json);
// An OutcomeFailure also gives its reason and the handle state in JSON.
void printToolFailure(const std::string& command, const ToolFailure& failure, bool json);

}  // namespace vzcam_cli
