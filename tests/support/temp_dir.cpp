/*
 * Creates a uniquely named directory with mkdtemp, which replaces the X characters in place, and
 * deletes the tree on destruction, ignoring errors.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace vz::test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vzcam-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vz::test_support
