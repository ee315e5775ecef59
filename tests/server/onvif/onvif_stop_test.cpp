// A stop through the PTZ service is final: an AbsoluteMove (or a preset
// recall) to a VISCA head on a real terminal, a Stop 100 to 300 ms later,
// and nothing of the move follows the stop on the line; the head stays
// where the stop found it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/support/head_packets.h"
#include "tests/support/pty_visca_head.h"

namespace {

using namespace onvif_test;
using Clock = std::chrono::steady_clock;

constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

std::string asOperator(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  "op", OPERATOR_PASSWORD);
}

TEST(OnvifStop, AStopAfterAMoveIsTheLastThingOfTheMoveOnTheLine) {
    vz::test_support::PtyViscaHead head(",baud=38400");
    ASSERT_TRUE(head.ready());
    ::setenv("VZCAM_COM1", head.setting().c_str(), 1);
    OnvifHarness harness;
    const std::string moveTo =
        "<Position><tt:PanTilt x=\"0.8\" y=\"0.7\"/><tt:Zoom x=\"0\"/></Position>";
    for (const auto delay : {100ms, 200ms, 300ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms");
        ASSERT_EQ(harness.post(asOperator("AbsoluteMove", moveTo)).status, 200u);
        std::this_thread::sleep_for(delay);
        const size_t mark = head.transcript().size();
        ASSERT_EQ(
            harness.post(asOperator("Stop", "<PanTilt>true</PanTilt><Zoom>true</Zoom>")).status,
            200u);
        const auto stop =
            head.firstHostPacketAfter(mark, vz::test_support::viscaPacketStops, 5000ms);
        ASSERT_TRUE(stop.has_value());
        const vz::sim::SimPose atStop = head.camera().pose();
        std::this_thread::sleep_for(1500ms);
        for (const vz::sim::TranscriptEntry& e : head.transcript().hostPacketsFrom(mark)) {
            EXPECT_FALSE(e.at > *stop && vz::test_support::viscaPacketMoves(e.bytes))
                << "a step of the stopped move went out";
        }
        EXPECT_EQ(head.camera().pose().pan, atStop.pan);
        EXPECT_EQ(head.camera().pose().tilt, atStop.tilt);
        EXPECT_LT(head.camera().pose().pan, 1170) << "the head finished the stopped move";
    }
    ::unsetenv("VZCAM_COM1");
}

}  // namespace
