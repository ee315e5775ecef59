// A camera port's setting: which dialect the link speaks, to which device or
// address, with which parameters. Parsed in one place, at each open, from
// the text that devices/port_devices.h finds for the port:
//
//   /dev/ttyS0 | line:PATH                     the line protocol (the default)
//   visca:PATH[,baud=9600][,address=1]         VISCA on a serial line
//   visca-tcp:HOST:PORT[,address=1]            VISCA packets on a TCP stream
//   visca-ip:HOST[:52381][,address=1]          VISCA over IP (UDP)
//   pelco-d:PATH[,baud=2400][,address=1][,write-only][,rate=40]
//                                              Pelco-D on a serial line
//   uvc:PATH                                   a V4L2 device's PTZ controls
//                                              (/dev/video0, /dev/v4l/by-id/...)
//   onvif:http://[USER[:PASSWORD]@]HOST[:PORT]/PATH[,password-file=FILE]
//         [,timeout=MS][,auth=any|token|digest][,profile=TOKEN]
//                                              an ONVIF camera's device service
//   sim | sim:WORDS                            the built-in simulated head
//
// Every dialect but "line", "uvc" and "onvif" (whose ranges are the device's own) also
// takes pan=LO..HI, tilt=LO..HI, zoom=LO..HI:
// the head's units at the ends of the library's device ranges. WORDS of a
// "sim" setting are a dialect name, fault words (sim/sim_camera.h), baud=,
// address= and the ranges, joined by commas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/vcc1_driver.h"

namespace vz::devices {

enum class Dialect : uint8_t { Line, Visca, ViscaTcp, ViscaIp, PelcoD, Uvc, Onvif };

// How an ONVIF link signs in: with a WS-UsernameToken on every request and
// HTTP Digest when the device answers 401 (any), or with one of them only.
enum class OnvifAuth : uint8_t { Any, Token, Digest };

std::string_view dialectName(Dialect dialect);

// The head's units at device position 0 and at the axis's device maximum.
// low may be above high (a head that counts the other way).
struct AxisRange {
    int32_t low;
    int32_t high;
};

struct PortSetting {
    Dialect dialect = Dialect::Line;
    bool sim = false;       // the built-in simulated head speaks the dialect
    std::string device;     // serial device path, or host name for the IP dialects
    uint16_t ipPort = 0;    // TCP or UDP port of the IP dialects
    int baud = 9600;        // serial line speed; also the simulated head's byte time
    int address = 1;        // the head's address on its bus
    std::string simFaults;  // the fault words of a "sim" setting, comma-joined
    // Head units; the defaults depend on the dialect. The line protocol's
    // head counts in device units.
    AxisRange pan{0, DEVICE_PAN_MAX};
    AxisRange tilt{0, DEVICE_TILT_MAX};
    AxisRange zoom{0, DEVICE_ZOOM_MAX};
    // Pelco-D: the receiver never answers (RS-485 receivers mostly do not),
    // so no query is sent and positions are the driver's estimate.
    bool writeOnly = false;
    // Pelco-D: degrees a second at the top speed byte 0x3F, what the
    // estimate of an absolute move's duration assumes.
    int topSpeedRate = 40;
    // ONVIF: device holds the device service's address without the user
    // and password, so that it may be shown. A password in the address is
    // kept too, but shows in process lists and logs: password-file= (or
    // $VZCAM_ONVIF_PASSWORD_FILE) names a file that holds it instead.
    std::string user;
    std::string password;
    std::string passwordFile;
    int requestTimeoutMs = 3000;  // every request, connect to last byte
    OnvifAuth auth = OnvifAuth::Any;
    std::string profileToken;  // empty: the first profile with a PTZ configuration
};

// The dialect's own defaults: speed, address, port and ranges.
PortSetting defaultPortSetting(Dialect dialect);

struct PortSettingResult {
    std::optional<PortSetting> setting;
    std::string error;  // why not, when there is no setting
};

PortSettingResult parsePortSetting(std::string_view text);

// Device units <-> head units along a range; exact at both ends, clamped.
int32_t toHeadUnits(int32_t deviceValue, int32_t deviceMax, AxisRange range);
int32_t toDeviceUnits(int32_t headValue, int32_t deviceMax, AxisRange range);

}  // namespace vz::devices
