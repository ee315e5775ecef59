// "vzcamd users": the users file (--users) kept from the command line, so
// that an operator never edits passwords in by hand nor leaves the file
// readable by others.
#pragma once

#include <string>

namespace vzcamd {

// Runs "vzcamd users --file FILE add|remove|list|passwd ...", argv[0] being
// "users". Returns the exit status: 0 done, 1 refused or failed (named on
// standard error), 2 a usage error.
int runUsersTool(int argc, char** argv);

// Replaces the file at path by text, so that a reader sees the old file or
// the new one whole, never half of it: a file of mode 0600 written beside it,
// flushed to the disk and renamed over it. A file already there keeps its
// owner and group. False with error saying why; the file is then as it was.
bool replaceFileAtomically(const std::string& path, const std::string& text, std::string& error);

}  // namespace vzcamd
