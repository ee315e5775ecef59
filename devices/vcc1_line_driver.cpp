// The line dialect: one command line out, one reply line back, on a serial
// device or to the built-in simulated camera over a socket pair.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "devices/camera_commands.h"
#include "devices/dialect_driver.h"
#include "devices/serial_line.h"
#include "devices/vcc1_line_protocol.h"
#include "platform/error_detail.h"
#include "platform/mutex.h"
#include "sim/in_process_sim.h"

namespace vz::devices {

namespace {

constexpr int16_t NO_VALUE = -1;
constexpr int16_t NO_LINK = 0;

struct DriverState {
    platform::Mutex mutex;
    SerialLine line GUARDED_BY(mutex);
    bool open GUARDED_BY(mutex) = false;
    bool toSim GUARDED_BY(mutex) = false;
};

DriverState& driver() {
    static DriverState* s = new DriverState;  // outlives static teardown
    return *s;
}

void closeLink(DriverState& d) REQUIRES(d.mutex) {
    if (d.line.fd >= 0) close(d.line.fd);
    if (d.toSim) sim::stopInProcessSim();
    d.line = SerialLine{};
    d.open = false;
    d.toSim = false;
}

int16_t runCommand(const std::string& line) {
    DriverState& d = driver();
    platform::MutexLock lock(d.mutex);
    if (!d.open) return NO_LINK;
    if (d.line.broken) return NO_VALUE;
    return exchangeLine(d.line, line).value_or(NO_VALUE);
}

// Commands as template arguments, so that each table entry is its own plain
// function.
template <CameraCommand Command>
int16_t plainCommand() {
    static_assert(!commandInfo(Command).takesValue);
    return runCommand(formatCommandLine(commandInfo(Command).name));
}

template <CameraCommand Command>
int16_t valueCommand(int16_t value) {
    static_assert(commandInfo(Command).takesValue);
    return runCommand(formatCommandLine(commandInfo(Command).name, value));
}

int16_t openLink(const PortSetting& setting) {
    DriverState& d = driver();
    platform::MutexLock lock(d.mutex);
    if (d.open) return OPEN_ALREADY;
    if (setting.sim) {
        sim::SimFaults faults;
        if (!sim::parseSimFaults(setting.simFaults, &faults)) {
            platform::setErrorDetail(setting.simFaults +
                                     ": not a valid simulated camera fault list");
            return OPEN_NO_DEVICE;
        }
        const int fd = sim::startInProcessSim(faults, setting);
        if (fd < 0) {
            platform::setErrorDetail("the simulated camera cannot be started");
            return OPEN_NO_DEVICE;
        }
        d.line = SerialLine{fd, true, false};
        d.toSim = true;
    } else {
        const int fd = openSerialDevice(setting.device.c_str(), setting.baud);
        if (fd < 0) return OPEN_NO_DEVICE;
        d.line = SerialLine{fd, false, false};
    }
    d.open = true;
    if (!exchangeLine(d.line, formatCommandLine(commandInfo(CameraCommand::Ping).name))) {
        closeLink(d);
        return OPEN_NO_ANSWER;
    }
    return OPEN_OK;
}

int16_t linkBrokenNow() {
    DriverState& d = driver();
    platform::MutexLock lock(d.mutex);
    return d.open && d.line.broken ? 1 : 0;
}

int16_t closeLinkCommand() {
    DriverState& d = driver();
    platform::MutexLock lock(d.mutex);
    closeLink(d);
    return 0;
}

// At unload the link goes too, so that no thread serving the built-in camera
// outlives the library's code.
__attribute__((destructor)) void closeLinkAtUnload() {
    closeLinkCommand();
}

}  // namespace

const DialectDriver& lineDialect() {
    static const DialectDriver table{
        Dialect::Line,
        openLink,
        Vcc1Driver{
            nullptr,
            closeLinkCommand,
            plainCommand<CameraCommand::Init2>,
            plainCommand<CameraCommand::GetStatus>,
            plainCommand<CameraCommand::GetPanPos>,
            plainCommand<CameraCommand::GetTiltPos>,
            plainCommand<CameraCommand::GetZoomPos>,
            valueCommand<CameraCommand::SetPanPos>,
            valueCommand<CameraCommand::SetTiltPos>,
            valueCommand<CameraCommand::SetZoomPos>,
            valueCommand<CameraCommand::SetPanSpeed>,
            valueCommand<CameraCommand::SetTiltSpeed>,
            plainCommand<CameraCommand::ShutPro>,
            plainCommand<CameraCommand::Shut60>,
            plainCommand<CameraCommand::Shut100>,
            plainCommand<CameraCommand::FocusAf>,
            plainCommand<CameraCommand::FocusManual>,
            plainCommand<CameraCommand::FocusNear>,
            plainCommand<CameraCommand::FocusFar>,
            plainCommand<CameraCommand::HoseiOn>,
            plainCommand<CameraCommand::HoseiOff>,
            plainCommand<CameraCommand::WhiteNormal>,
            plainCommand<CameraCommand::WhiteLock>,
            plainCommand<CameraCommand::Reset>,
            plainCommand<CameraCommand::Home>,
            plainCommand<CameraCommand::PanRight>,
            plainCommand<CameraCommand::PanLeft>,
            plainCommand<CameraCommand::TiltUp>,
            plainCommand<CameraCommand::TiltDown>,
            plainCommand<CameraCommand::Stop>,
            plainCommand<CameraCommand::ZoomWide>,
            plainCommand<CameraCommand::ZoomTele>,
            plainCommand<CameraCommand::ZoomStop>,
            plainCommand<CameraCommand::PowerOn>,
            plainCommand<CameraCommand::PowerOff>,
            linkBrokenNow,
        },
    };
    return table;
}

}  // namespace vz::devices
