// The main of every test program. The library offers its simulated camera
// where it opens a local camera; the tests also open links and capture
// devices below the library, so the offer is made here before any runs.
#include <gtest/gtest.h>

#include "sim/in_process_sim.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vz::sim::registerInProcessSim();
    return RUN_ALL_TESTS();
}
