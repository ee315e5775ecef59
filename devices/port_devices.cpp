#include "devices/port_devices.h"

#include <cstdlib>
#include <map>

#include "platform/mutex.h"

namespace vz::devices {

namespace {

struct PortDefaults {
    platform::Mutex mutex;
    std::map<int16_t, std::string> devices GUARDED_BY(mutex);
};

PortDefaults& portDefaults() {
    static PortDefaults* defaults = new PortDefaults;  // outlives static teardown
    return *defaults;
}

}  // namespace

std::string portDevice(int16_t comPort) {
    const std::string variable = "VZCAM_COM" + std::to_string(comPort + 1);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && value[0] != '\0') return value;
    PortDefaults& defaults = portDefaults();
    platform::MutexLock lock(defaults.mutex);
    const auto found = defaults.devices.find(comPort);
    if (found != defaults.devices.end()) return found->second;
    return "/dev/ttyS" + std::to_string(comPort);
}

void setPortDeviceDefault(int16_t comPort, const std::string& device) {
    PortDefaults& defaults = portDefaults();
    platform::MutexLock lock(defaults.mutex);
    defaults.devices[comPort] = device;
}

}  // namespace vz::devices
