/*
 * Opens, closes and watches the device behind a dialect's link. One setting leads to one
 * descriptor, from the simulated camera, a TCP stream, a UDP peer or a serial device, and the link
 * then keeps it as its line. Opening and closing change the link within the caller's turn, while
 * the down flag is atomic so that it can be read outside one.
 */
#include "devices/dialect_link.h"

#include <unistd.h>

#include <string>

#include "devices/simulated_camera.h"
#include "platform/error_detail.h"

namespace vz::devices {

namespace {

int openSimHead(uint32_t simHead, const PortSetting& setting) {
    const SimulatedCamera* sim = simulatedCamera();
    if (sim == nullptr) {
        platform::setErrorDetail("the simulated camera: " + std::string(NO_SIMULATED_CAMERA));
        return -1;
    }
    SimFaults faults;
    if (!parseSimFaults(setting.simFaults, &faults)) {
        platform::setErrorDetail(setting.simFaults + ": not a valid simulated camera fault list");
        return -1;
    }
    const int fd = sim->openLink(simHead, faults, setting);
    if (fd < 0) platform::setErrorDetail("the simulated camera cannot be started");
    return fd;
}

}  // namespace

int16_t openLinkDevice(DialectLink& link, const PortSetting& setting) {
    int fd = -1;
    // Stays true for the simulated head as well as for the network lines; only the serial branch
    // clears it.
    bool socket = true;
    if (setting.sim) {
        fd = openSimHead(link.simHead, setting);
        // Remembered so that closing stops the head; a failed start leaves it false.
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
    if (const SimulatedCamera* sim = simulatedCamera(); link.toSim && sim != nullptr) {
        sim->stopLink(link.simHead);
    }
    // The reset drops the closed descriptor's number, which the system may hand out again for
    // something else.
    link.line = SerialLine{};
    link.open = false;
    link.toSim = false;
    link.down = false;
}

void forgetSimHead(uint32_t simHead) {
    if (const SimulatedCamera* sim = simulatedCamera()) sim->forgetHead(simHead);
}

void noteLinkState(DialectLink& link) {
    // A closed link never counts as down, whatever its line says.
    link.down = link.open && link.line.broken;
}

}  // namespace vz::devices
