// One camera driver per dialect behind the one driver table: the driver in
// use (devices/vcc1_driver.h) reads the port's setting at VCC1OPEN and
// passes every later call to the dialect that opened the link.
#pragma once

#include <cstdint>

#include "devices/port_setting.h"
#include "devices/vcc1_driver.h"

namespace vz::devices {

struct DialectLink;

struct DialectDriver {
    Dialect dialect;
    // Opens the link that the setting names: OPEN_OK, OPEN_NO_DEVICE or
    // OPEN_NO_ANSWER (the link is closed again). Never OPEN_ALREADY: the
    // table in front keeps one link for all dialects.
    int16_t (*open)(const PortSetting& setting);
    // Every function but VCC1OPEN (left null), with the meaning the table
    // gives it: no link answers 0, no reply or a broken link -1.
    Vcc1Driver calls;
    // The dialect's link, for what the table in front reports of it.
    DialectLink& (*link)();
};

const DialectDriver& lineDialect();
const DialectDriver& viscaDialect();
const DialectDriver& pelcoDDialect();

}  // namespace vz::devices
