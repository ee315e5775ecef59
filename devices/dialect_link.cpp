#include "devices/dialect_link.h"

#include <unistd.h>

#include "platform/error_detail.h"
#include "sim/in_process_sim.h"

namespace vz::devices {

namespace {

int openSimHead(uint32_t simHead, const PortSetting& setting) {
    sim::SimFaults faults;
    if (!sim::parseSimFaults(setting.simFaults, &faults)) {
        platform::setErrorDetail(setting.simFaults + ": not a valid simulated camera fault list");
        return -1;
    }
    const int fd = sim::startInProcessSim(simHead, faults, setting);
    if (fd < 0) platform::setErrorDetail("the simulated camera cannot be started");
    return fd;
}

}  // namespace

int16_t openLinkDevice(DialectLink& link, const PortSetting& setting) {
    int fd = -1;
    bool socket = true;
    if (setting.sim) {
        fd = openSimHead(link.simHead, setting);
        link.toSim = fd >= 0;
    } else if (setting.dialect == Dialect::ViscaTcp) {
        fd = openTcpStream(setting.device, setting.ipPort);
    } else if (setting.dialect == Dialect::ViscaIp) {
        fd = openUdpPeer(setting.device, setting.ipPort);
    } else {
        fd = openSerialDevice(setting.device.c_str(), setting.baud);
        socket = false;
    }
    if (fd < 0) return OPEN_NO_DEVICE;
    link.line = SerialLine{fd, socket, false};
    link.open = true;
    link.down = false;
    return OPEN_OK;
}

void closeLinkDevice(DialectLink& link) {
    if (link.line.fd >= 0) close(link.line.fd);
    if (link.toSim) sim::stopInProcessSim(link.simHead);
    link.line = SerialLine{};
    link.open = false;
    link.toSim = false;
    link.down = false;
}

void forgetSimHead(uint32_t simHead) {
    sim::forgetInProcessSim(simHead);
}

void noteLinkState(DialectLink& link) {
    link.down = link.open && link.line.broken;
}

}  // namespace vz::devices
