// Writing a frame to a file: PNG and BMP from the frame drawn through
// VZDRAW, raw as the frame bytes themselves.
#pragma once

#include <string>

#include "vzcam/argument_tables.h"
#include "vzcam/frame_capture.h"

namespace vzcam_cli {

// Throw ToolFailure naming the file when it cannot be written.
void writeRawFile(const std::string& path, const Frame& frame);
void writePngFile(const std::string& path, const Frame& frame);
void writeBmpFile(const std::string& path, const Frame& frame);
void writeImageFile(const std::string& path, ImageFileKind kind, const Frame& frame);

}  // namespace vzcam_cli
