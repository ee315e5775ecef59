// The fixture of the dialect drivers' tests: the driver table, port 1's
// setting, the link closed before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "devices/vcc1_driver.h"

namespace vz::devices::testing {

class DialectDriverTest : public ::testing::Test {
  public:
    Vcc1Driver d = serialVcc1Driver();

    static void usePort1(const std::string& setting) { setenv("VZCAM_COM1", setting.c_str(), 1); }

  protected:
    void SetUp() override { d.VCC1CLOSE(); }
    void TearDown() override {
        d.VCC1CLOSE();
        unsetenv("VZCAM_COM1");
    }
};

}  // namespace vz::devices::testing
