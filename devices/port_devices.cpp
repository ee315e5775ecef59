#include "devices/port_devices.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/library_log.h"
#include "platform/mutex.h"
#include "platform/profile.h"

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

std::optional<std::string> processDefault(int16_t comPort) {
    PortDefaults& defaults = portDefaults();
    platform::MutexLock lock(defaults.mutex);
    const auto found = defaults.devices.find(comPort);
    if (found == defaults.devices.end()) return std::nullopt;
    return found->second;
}

// The port's line of the ports file; nothing when the file, its section or
// the key is missing or the value is empty. A file that cannot be read (not
// a regular file, over the profile size limit) is passed over with a line.
std::optional<std::string> portsFileSetting(int16_t comPort) {
    const std::string key = "COM" + std::to_string(comPort + 1);
    const platform::ProfileValues found =
        platform::readProfileValues(PORTS_SECTION, {key}, PORTS_FILE);
    if (found.status != platform::ProfileStatus::ok) {
        if (found.status != platform::ProfileStatus::badName) {
            platform::logLine(platform::LogLevel::warn,
                              "ports file " + platform::profileFilePath(PORTS_FILE) + ": " +
                                  platform::profileStatusText(found.status) + "; passed over");
        }
        return std::nullopt;
    }
    if (found.values.empty() || !found.values[0] || found.values[0]->empty()) return std::nullopt;
    return *found.values[0];
}

}  // namespace

std::string portDevice(int16_t comPort) {
    const std::string variable = "VZCAM_COM" + std::to_string(comPort + 1);
    const char* value = std::getenv(variable.c_str());
    if (value != nullptr && value[0] != '\0') return value;
    if (std::optional<std::string> own = processDefault(comPort)) return *own;
    if (std::optional<std::string> fromFile = portsFileSetting(comPort)) return *fromFile;
    return "/dev/ttyS" + std::to_string(comPort);
}

void setPortDeviceDefault(int16_t comPort, const std::string& device) {
    PortDefaults& defaults = portDefaults();
    platform::MutexLock lock(defaults.mutex);
    defaults.devices[comPort] = device;
}

}  // namespace vz::devices
