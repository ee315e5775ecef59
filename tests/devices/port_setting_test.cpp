// The port setting: every dialect's syntax, its defaults, and the reason a
// malformed setting is refused; the device-to-head unit mapping.
#include "devices/port_setting.h"

#include <gtest/gtest.h>

namespace vz::devices {
namespace {

// One setting that must parse, with the complete result expected from it, so that a default shows
// up as clearly as a given value.
struct Accepted {
    const char* text;
    Dialect dialect;
    bool sim;
    const char* device;
    // 0 where the setting names a serial device or the simulator.
    uint16_t ipPort;
    int baud;
    int address;
    // What is left of a sim setting once the dialect word and the parameters are taken out, still
    // joined by commas: "sim:visca,buffer-full,baud=38400" leaves "buffer-full". Empty words are
    // skipped, so "sim:,visca,,silent" leaves "silent".
    const char* simFaults;
};

const Accepted accepted[] = {
    {"/dev/ttyS0", Dialect::Line, false, "/dev/ttyS0", 0, 9600, 1, ""},
    {"ttyUSB3", Dialect::Line, false, "ttyUSB3", 0, 9600, 1, ""},
    {"line:/dev/ttyS1", Dialect::Line, false, "/dev/ttyS1", 0, 9600, 1, ""},
    {"visca:/dev/ttyUSB0", Dialect::Visca, false, "/dev/ttyUSB0", 0, 9600, 1, ""},
    {"visca:/dev/ttyUSB0,baud=38400,address=7", Dialect::Visca, false, "/dev/ttyUSB0", 0, 38400, 7,
     ""},
    {"visca-tcp:cam.local:5678", Dialect::ViscaTcp, false, "cam.local", 5678, 9600, 1, ""},
    {"visca-ip:10.0.0.9", Dialect::ViscaIp, false, "10.0.0.9", 52381, 9600, 1, ""},
    {"visca-ip:10.0.0.9:1259,address=2", Dialect::ViscaIp, false, "10.0.0.9", 1259, 9600, 2, ""},
    {"pelco-d:/dev/ttyUSB1", Dialect::PelcoD, false, "/dev/ttyUSB1", 0, 2400, 1, ""},
    {"pelco-d:/dev/ttyUSB1,address=255,baud=4800", Dialect::PelcoD, false, "/dev/ttyUSB1", 0, 4800,
     255, ""},
    {"sim", Dialect::Line, true, "", 0, 9600, 1, ""},
    {"sim:fault,slow=200", Dialect::Line, true, "", 0, 9600, 1, "fault,slow=200"},
    {"sim:visca", Dialect::Visca, true, "", 0, 9600, 1, ""},
    {"sim:visca,buffer-full,baud=38400", Dialect::Visca, true, "", 0, 38400, 1, "buffer-full"},
    {"sim:,visca,,silent", Dialect::Visca, true, "", 0, 9600, 1, "silent"},
    {"sim:pelco-d,write-only,no-query", Dialect::PelcoD, true, "", 0, 2400, 1,
     "write-only,no-query"},
    {"uvc:/dev/video0", Dialect::Uvc, false, "/dev/video0", 0, 9600, 1, ""},
    {"uvc:/dev/v4l/by-id/usb-Cam_PTZ-video-index0", Dialect::Uvc, false,
     "/dev/v4l/by-id/usb-Cam_PTZ-video-index0", 0, 9600, 1, ""},
};

TEST(PortSetting, EachDialectsSyntaxAndDefaults) {
    for (const Accepted& a : accepted) {
        const PortSettingResult r = parsePortSetting(a.text);
        // Stops the test here on a refusal, because the next line dereferences the setting.
        ASSERT_TRUE(r.setting) << a.text << ": " << r.error;
        const PortSetting& s = *r.setting;
        EXPECT_EQ(s.dialect, a.dialect) << a.text;
        EXPECT_EQ(s.sim, a.sim) << a.text;
        EXPECT_EQ(s.device, a.device) << a.text;
        EXPECT_EQ(s.ipPort, a.ipPort) << a.text;
        EXPECT_EQ(s.baud, a.baud) << a.text;
        EXPECT_EQ(s.address, a.address) << a.text;
        EXPECT_EQ(s.simFaults, a.simFaults) << a.text;
    }
}

TEST(PortSetting, RangesDefaultPerDialectAndAreSettable) {
    const PortSetting visca = *parsePortSetting("visca:/dev/x").setting;
    EXPECT_EQ(visca.pan.low, -2448);
    EXPECT_EQ(visca.pan.high, 2448);
    EXPECT_EQ(visca.tilt.low, -432);
    EXPECT_EQ(visca.tilt.high, 1296);
    EXPECT_EQ(visca.zoom.high, 0x4000);
    const PortSetting set =
        *parsePortSetting("visca:/dev/x,pan=-880..880,tilt=300..-300,zoom=0..1023").setting;
    EXPECT_EQ(set.pan.low, -880);
    EXPECT_EQ(set.tilt.low, 300);
    // A range may run downwards, which reverses the axis: device value 0 then maps to 300 and the
    // largest one to -300. Only equal ends are refused.
    EXPECT_EQ(set.tilt.high, -300);
    EXPECT_EQ(set.zoom.high, 1023);
    const PortSetting line = *parsePortSetting("/dev/ttyS0").setting;
    EXPECT_EQ(line.pan.high, 1300);
}

// A setting that must be refused, with a fragment the error text has to contain; the rest of the
// wording is free to change.
struct Refused {
    const char* text;
    const char* reasonHas;
};

const Refused refused[] = {
    {"", "empty"},
    {"vsica:/dev/ttyUSB0", "unknown dialect \"vsica\""},
    {"visca:", "no device"},
    {"line:", "no device"},
    {"visca:/dev/ttyUSB0,baud=1234", "baud \"1234\""},
    {"visca:/dev/ttyUSB0,address=8", "address \"8\" is not 1..7"},
    {"visca:/dev/ttyUSB0,address=0", "address \"0\""},
    {"pelco-d:/dev/ttyUSB0,address=256", "is not 1..255"},
    {"visca:/dev/ttyUSB0,speed=3", "unknown parameter \"speed=3\""},
    {"visca:/dev/ttyUSB0,pan=5..5", "pan range \"5..5\""},
    {"visca:/dev/ttyUSB0,tilt=-1..x", "tilt range"},
    {"visca-tcp:cam.local", "no port"},
    {"visca-tcp:cam.local:0", "port \"0\""},
    {"visca-tcp::5678", "no host"},
    {"visca-ip:cam:70000", "port \"70000\""},
    {"visca-tcp:cam:1,baud=9600", "unknown parameter \"baud=9600\""},
    {"sim:wobbly", "unknown simulated-camera word \"wobbly\""},
    {"sim:visca,address=9", "address \"9\""},
    {"pelco-d:/dev/ttyUSB0,write-only=yes", "write-only takes no value (\"write-only=yes\")"},
    {"visca:/dev/ttyUSB0,write-only", "write-only is a pelco-d parameter, not one for visca"},
    {"pelco-d:/dev/ttyUSB0,rate=0", "rate \"0\" is not 1..1000 degrees a second"},
    {"pelco-d:/dev/ttyUSB0,rate=fast", "rate \"fast\" is not 1..1000"},
    {"visca:/dev/ttyUSB0,rate=40", "unknown parameter \"rate=40\" for visca"},
    {"sim:pelco-d,write-only=1", "write-only takes no value"},
    {"uvc:", "no device"},
    {"uvc:/dev/video0,pan=0..10", "uvc takes no parameters (\"pan=0..10\")"},
    {"sim:uvc", "the simulated head does not speak uvc"},
    {"onvif:", "no device"},
    {"onvif:https://cam/onvif/device_service", "does not begin with http://"},
    {"onvif:http:///onvif/device_service", "no host"},
    {"onvif:http://@cam/onvif/device_service", "no user before the @"},
    {"onvif:http://cam:0/onvif/device_service", "port \"0\" is not 1..65535"},
    {"onvif:http://cam/onvif/device_service,timeout=5", "timeout \"5\" is not 10..60000 ms"},
    {"onvif:http://cam/onvif/device_service,auth=basic", "auth \"basic\" is not any, token"},
    {"onvif:http://cam/onvif/device_service,pan=0..10",
     "unknown parameter \"pan=0..10\" for onvif"},
    {"sim:onvif", "the simulated head does not speak onvif"},
};

// The address of an ONVIF device: the user and the password come out of
// what is kept as the device, which may be shown.
TEST(PortSetting, OnvifAddressAndParameters) {
    struct Row {
        const char* text;
        const char* device;
        uint16_t port;
        const char* user;
        const char* password;
        const char* passwordFile;
        int timeoutMs;
        OnvifAuth auth;
        const char* profile;
    };
    const Row rows[] = {
        {"onvif:http://cam.local/onvif/device_service", "http://cam.local/onvif/device_service", 80,
         "", "", "", 3000, OnvifAuth::Any, ""},
        {"onvif:http://admin@10.0.0.5:8080/onvif/device_service,password-file=/etc/cam.pw",
         "http://10.0.0.5:8080/onvif/device_service", 8080, "admin", "", "/etc/cam.pw", 3000,
         OnvifAuth::Any, ""},
        {"onvif:http://op:s3cret@cam/onvif/device_service,timeout=500,auth=digest,profile=Main",
         "http://cam/onvif/device_service", 80, "op", "s3cret", "", 500, OnvifAuth::Digest, "Main"},
        {"onvif:http://u@[fe80::1]:81/onvif/device_service,auth=token",
         "http://[fe80::1]:81/onvif/device_service", 81, "u", "", "", 3000, OnvifAuth::Token, ""},
        {"onvif:http://cam", "http://cam/", 80, "", "", "", 3000, OnvifAuth::Any, ""},
        {"onvif:http://a%40b:p%3As%25%zz@cam/x", "http://cam/x", 80, "a@b", "p:s%%zz", "", 3000,
         OnvifAuth::Any, ""},
    };
    for (const Row& r : rows) {
        const PortSettingResult result = parsePortSetting(r.text);
        ASSERT_TRUE(result.setting) << r.text << ": " << result.error;
        const PortSetting& s = *result.setting;
        EXPECT_EQ(s.dialect, Dialect::Onvif) << r.text;
        EXPECT_EQ(s.device, r.device) << r.text;
        EXPECT_EQ(s.ipPort, r.port) << r.text;
        EXPECT_EQ(s.user, r.user) << r.text;
        EXPECT_EQ(s.password, r.password) << r.text;
        EXPECT_EQ(s.passwordFile, r.passwordFile) << r.text;
        EXPECT_EQ(s.requestTimeoutMs, r.timeoutMs) << r.text;
        EXPECT_EQ(s.auth, r.auth) << r.text;
        EXPECT_EQ(s.profileToken, r.profile) << r.text;
    }
}

// Pelco-D's write-only and the top-speed rate its estimates assume.
TEST(PortSetting, PelcoDWriteOnlyAndRate) {
    struct Row {
        const char* text;
        bool writeOnly;
        int rate;
    };
    const Row rows[] = {
        {"pelco-d:/dev/ttyUSB0", false, 40},
        {"pelco-d:/dev/ttyUSB0,write-only", true, 40},
        {"pelco-d:/dev/ttyUSB0,address=7,write-only,rate=90", true, 90},
        {"pelco-d:/dev/ttyUSB0,rate=1000", false, 1000},
        {"sim:pelco-d,write-only", false, 40},  // the simulated receiver's word
        {"sim:pelco-d,rate=1", false, 1},
    };
    for (const Row& r : rows) {
        const PortSettingResult result = parsePortSetting(r.text);
        ASSERT_TRUE(result.setting) << r.text << ": " << result.error;
        EXPECT_EQ(result.setting->writeOnly, r.writeOnly) << r.text;
        EXPECT_EQ(result.setting->topSpeedRate, r.rate) << r.text;
    }
}

TEST(PortSetting, MalformedSettingsAreRefusedWithTheirReason) {
    for (const Refused& r : refused) {
        const PortSettingResult result = parsePortSetting(r.text);
        EXPECT_FALSE(result.setting) << r.text;
        EXPECT_NE(result.error.find(r.reasonHas), std::string::npos)
            << r.text << ": " << result.error;
    }
}

TEST(PortSetting, UnitsMapExactlyAtTheRangeEnds) {
    const AxisRange ranges[] = {{-2448, 2448}, {-432, 1296}, {0, 0x4000}, {300, -300}, {0, 7}};
    const int32_t maxima[] = {1300, 578, 128};
    for (const AxisRange& range : ranges) {
        for (const int32_t max : maxima) {
            EXPECT_EQ(toHeadUnits(0, max, range), range.low);
            EXPECT_EQ(toHeadUnits(max, max, range), range.high);
            EXPECT_EQ(toDeviceUnits(range.low, max, range), 0);
            EXPECT_EQ(toDeviceUnits(range.high, max, range), max);
            // Beyond the ends the device value is clamped.
            const int32_t beyond = range.high + (range.high > range.low ? 50 : -50);
            EXPECT_EQ(toDeviceUnits(beyond, max, range), max);
            if (std::abs(range.high - range.low) >= max) {
                // A head finer than the device units: every device value
                // survives the round trip.
                for (int32_t d = 0; d <= max; ++d) {
                    ASSERT_EQ(toDeviceUnits(toHeadUnits(d, max, range), max, range), d)
                        << d << " of " << max;
                }
            }
        }
    }
    EXPECT_EQ(toHeadUnits(650, 1300, {-2448, 2448}), 0) << "home is the head's centre";
    // Pelco-D zoom: device 0..128 onto 0..65535, nearest, both ends exact.
    const AxisRange pelcoZoom = defaultPortSetting(Dialect::PelcoD).zoom;
    const int32_t zoomRows[][2] = {{0, 0}, {1, 512}, {64, 32768}, {127, 65023}, {128, 65535}};
    for (const auto& [device, head] : zoomRows) {
        EXPECT_EQ(toHeadUnits(device, 128, pelcoZoom), head) << device;
        EXPECT_EQ(toDeviceUnits(head, 128, pelcoZoom), device) << head;
    }
    EXPECT_EQ(toDeviceUnits(65280, 128, pelcoZoom), 128) << "nearest";
}

}  // namespace
}  // namespace vz::devices
