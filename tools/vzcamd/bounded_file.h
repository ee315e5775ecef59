// Reading a small file given by the operator without trusting what it is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace vzcamd {

// Reads the whole of a regular file of at most `limit` bytes into `text`.
// A FIFO, a device or a directory is refused at once rather than waited on
// or read without end; a file that grows past the limit while it is read is
// refused too. `info` receives the file's status (its mode, for callers that
// check who may read it). On failure `error` says why, without the path.
bool readBoundedFile(const std::string& path, size_t limit, std::string& text, std::string& error,
                     struct stat* info = nullptr);

}  // namespace vzcamd
