// Opening and closing one camera handle by the name the user gave.
#pragma once

#include <cstdint>
#include <string>

namespace vzcam_cli {

struct CameraTarget {
    std::string given;     // as the user wrote it
    std::string openName;  // what VZOPEN receives
    bool remote = false;
    bool simulated = false;
};

// "sim" becomes COM1 with the simulated camera and synthetic scene; every
// other name goes to VZOPEN as it stands.
CameraTarget resolveCamera(const std::string& given);

// Points COM1 and the capture device at the simulation unless the
// environment already names them.
void useSimulationDefaults();

// True when VZOPEN treats the name as a camera server.
bool isRemoteCameraName(const std::string& name);

// One open handle; closed when the object goes. Throws CameraCallError.
class OpenCamera {
  public:
    OpenCamera(const CameraTarget& target, const std::string& hello);
    ~OpenCamera();
    OpenCamera(const OpenCamera&) = delete;
    OpenCamera& operator=(const OpenCamera&) = delete;

    int16_t handle() const { return handle_; }
    const CameraTarget& target() const { return target_; }

  private:
    CameraTarget target_;
    int16_t handle_ = -1;
};

}  // namespace vzcam_cli
