// The driver tables as a whole: every entry of every dialect's table is
// there, and the simulated heads' command lines are the driver's own.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "devices/camera_commands.h"
#include "devices/camera_link.h"
#include "devices/dialect_driver.h"
#include "devices/vcc1_driver.h"
#include "devices/vcc1_line_protocol.h"

namespace vz::devices {
namespace {

struct Entry {
    const char* name;
    size_t offset;
};

#define VZ_ENTRY(field)                     \
    Entry {                                 \
#field, offsetof(Vcc1Driver, field) \
    }

constexpr std::array ENTRIES{
    VZ_ENTRY(VCC1OPEN),        VZ_ENTRY(VCC1CLOSE),       VZ_ENTRY(VCC1INIT2),
    VZ_ENTRY(VCC1GETSTATUS),   VZ_ENTRY(VCC1GETPANPOS),   VZ_ENTRY(VCC1GETTILTPOS),
    VZ_ENTRY(VCC1GETZOOMPOS),  VZ_ENTRY(VCC1SETPANPOS),   VZ_ENTRY(VCC1SETTILTPOS),
    VZ_ENTRY(VCC1SETZOOMPOS),  VZ_ENTRY(VCC1SETPANSPEED), VZ_ENTRY(VCC1SETTILTSPEED),
    VZ_ENTRY(VCC1SHUTPRO),     VZ_ENTRY(VCC1SHUT60),      VZ_ENTRY(VCC1SHUT100),
    VZ_ENTRY(VCC1FOCUSAF),     VZ_ENTRY(VCC1FOCUSMANUAL), VZ_ENTRY(VCC1FOCUSNEAR),
    VZ_ENTRY(VCC1FOCUSFAR),    VZ_ENTRY(VCC1HOSEION),     VZ_ENTRY(VCC1HOSEIOFF),
    VZ_ENTRY(VCC1WHITENORMAL), VZ_ENTRY(VCC1WHITELOCK),   VZ_ENTRY(VCC1RESET),
    VZ_ENTRY(VCC1HOME),        VZ_ENTRY(VCC1PANRIGHT),    VZ_ENTRY(VCC1PANLEFT),
    VZ_ENTRY(VCC1TILTUP),      VZ_ENTRY(VCC1TILTDOWN),    VZ_ENTRY(VCC1STOP),
    VZ_ENTRY(VCC1ZOOMWIDE),    VZ_ENTRY(VCC1ZOOMTELE),    VZ_ENTRY(VCC1ZOOMSTOP),
    VZ_ENTRY(VCC1POWERON),     VZ_ENTRY(VCC1POWEROFF),    VZ_ENTRY(linkBroken),
};

#undef VZ_ENTRY

// The list above names every entry of the table once, in its order: an
// entry added to the table and not here stops this file compiling.
constexpr bool listsEveryEntryInOrder() {
    for (size_t i = 0; i < ENTRIES.size(); ++i) {
        if (ENTRIES[i].offset != i * sizeof(int16_t(*)())) return false;
    }
    return sizeof(Vcc1Driver) == ENTRIES.size() * sizeof(int16_t(*)());
}
static_assert(listsEveryEntryInOrder());
// The tables with a context lay their entries out alike.
static_assert(sizeof(DialectCalls) == sizeof(Vcc1Driver) &&
              sizeof(LinkDriver) == sizeof(Vcc1Driver));

// Any of the tables, by the entry's place in it.
bool isSet(const void* table, const Entry& e) {
    const void* entry = nullptr;
    std::memcpy(&entry, static_cast<const char*>(table) + e.offset, sizeof entry);
    return entry != nullptr;
}

struct TableCase {
    const char* name;
    const void* (*table)();
    bool openIsNull;  // the dialects leave VCC1OPEN to the table in front of them
};

const void* frontTable() {
    static const Vcc1Driver table = serialVcc1Driver();
    return &table;
}

const TableCase TABLES[] = {
    {"front", frontTable, false},
    {"link", []() -> const void* { return &CameraLink::driver(); }, false},
    {"line", []() -> const void* { return &lineDialect().calls; }, true},
    {"visca", []() -> const void* { return &viscaDialect().calls; }, true},
    {"pelco-d", []() -> const void* { return &pelcoDDialect().calls; }, true},
    {"uvc", []() -> const void* { return &uvcDialect().calls; }, true},
    {"onvif", []() -> const void* { return &onvifDialect().calls; }, true},
};

TEST(DriverTable, EveryEntryIsSetButTheDialectsOpen) {
    for (const TableCase& t : TABLES) {
        for (const Entry& e : ENTRIES) {
            const bool expectNull = t.openIsNull && std::string(e.name) == "VCC1OPEN";
            EXPECT_EQ(isSet(t.table(), e), !expectNull) << t.name << " table, " << e.name;
        }
    }
}

TEST(DriverTable, EachDialectNamesItselfAndMakesItsState) {
    const struct {
        const DialectDriver& driver;
        Dialect dialect;
    } dialects[] = {
        {lineDialect(), Dialect::Line},     {viscaDialect(), Dialect::Visca},
        {pelcoDDialect(), Dialect::PelcoD}, {uvcDialect(), Dialect::Uvc},
        {onvifDialect(), Dialect::Onvif},
    };
    for (const auto& d : dialects) {
        EXPECT_EQ(d.driver.dialect, d.dialect) << dialectName(d.dialect);
        EXPECT_NE(d.driver.open, nullptr) << dialectName(d.dialect);
        EXPECT_NE(d.driver.makeState, nullptr) << dialectName(d.dialect);
    }
}

// What a simulated head hands the line protocol's model is a line the
// model's parser reads back as the same command (and value).
TEST(CommandText, ReadsBackAsTheSameCommand) {
    for (size_t i = 0; i < CAMERA_COMMANDS.size(); ++i) {
        const auto command = static_cast<CameraCommand>(i);
        const CameraCommandInfo& info = commandInfo(command);
        const std::string text =
            info.takesValue ? commandText(command, -650) : commandText(command);
        EXPECT_EQ(text,
                  info.takesValue ? std::string(info.name) + " -650" : std::string(info.name));
        const CommandLine line = parseCommandLine(text);
        EXPECT_EQ(findCameraCommand(line.name), command) << text;
        EXPECT_EQ(line.hasArgument, info.takesValue) << text;
        if (info.takesValue) {
            EXPECT_EQ(line.value, -650) << text;
        }
        // And it is the driver's line without its carriage return.
        EXPECT_EQ(text + "\r", info.takesValue ? formatCommandLine(info.name, -650)
                                               : formatCommandLine(info.name))
            << text;
    }
}

}  // namespace
}  // namespace vz::devices
