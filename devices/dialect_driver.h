// One camera driver per dialect behind a camera link (devices/camera_link.h):
// the link reads the port's setting at VCC1OPEN and passes every later call
// to the dialect that opened it, with that dialect's state of the link.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/port_setting.h"
#include "devices/vcc1_driver.h"

namespace vz::devices {

struct DialectState;

// A dialect's functions, each acting on the state the link keeps for it.
using DialectCalls = DriverCalls<DialectState&>;
// Completed here, before any template argument names one of its entries:
// clang 14 fails on a member of a specialisation that is not complete yet.
static_assert(sizeof(DialectCalls) > 0);

struct DialectDriver {
    Dialect dialect;
    // The dialect's state of a link, as it is before its first open; each
    // link makes its own the first time the dialect opens it.
    std::unique_ptr<DialectState> (*makeState)();
    // Opens the link that the setting names: OPEN_OK, OPEN_NO_DEVICE or
    // OPEN_NO_ANSWER (the link is closed again). Never OPEN_ALREADY: the
    // link in front keeps one open dialect at a time.
    int16_t (*open)(DialectState& state, const PortSetting& setting);
    // Every function but VCC1OPEN (left null), with the meaning the table
    // gives it: no link answers 0, no reply or a broken link -1.
    DialectCalls calls;
};

const DialectDriver& lineDialect();
const DialectDriver& viscaDialect();
const DialectDriver& pelcoDDialect();
const DialectDriver& uvcDialect();
const DialectDriver& onvifDialect();

}  // namespace vz::devices
