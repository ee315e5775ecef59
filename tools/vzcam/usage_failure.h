// A usage error that shows only once the camera is open: a preset name that
// matches none or several presets. Reported like the ones found before any
// camera is opened, with exit status 2.
#pragma once

#include <stdexcept>

namespace vzcam_cli {

class UsageFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vzcam_cli
