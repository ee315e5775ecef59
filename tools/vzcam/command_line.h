// Parsing of the command line and of shell lines into CommandRequest
// records. Every argument is checked here, before any camera is opened.
#pragma once

#include <string>
#include <vector>

#include "vzcam/command_request.h"

namespace vzcam_cli {

struct ParseOutcome {
    enum class Kind { Run, Help, UsageError } kind = Kind::Run;
    std::string text;  // the help text or the usage error
};

ParseOutcome parseCommandLine(int argc, char** argv, GlobalOptions& global,
                              CommandRequest& request);

// One line of the interactive shell: the camera commands and lock, unlock,
// help, quit.
ParseOutcome parseShellLine(const std::string& line, CommandRequest& request);

std::string shellHelpText();

// For completion in the shell: the command words, and the long options of
// one command (with --json and --help).
std::vector<std::string> shellCommandWords();
std::vector<std::string> shellOptionWords(const std::string& commandWord);

}  // namespace vzcam_cli
