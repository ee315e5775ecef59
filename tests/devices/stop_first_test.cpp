// The turn on the camera link, on a simulated VISCA head on a real
// pseudo-terminal at 9600 baud (each reply waits the line time of its bytes):
// a stop asked while inquiries queue goes out after at most the packet
// already on the wire, and identical inquiries asked together share one
// question on the link. The order is read from the head's transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/vcc1_driver.h"
#include "devices/visca_packets.h"
#include "include/vzcam.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_camera.h"
#include "tests/support/pty_visca_head.h"
#include "tests/support/temp_dir.h"

namespace vz::devices {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LinkTurns : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(head.ready());
        setenv("VZCAM_COM1", head.setting().c_str(), 1);
        d.VCC1CLOSE();
        ASSERT_EQ(d.VCC1OPEN(0), 0);
    }
    void TearDown() override {
        d.VCC1CLOSE();
        unsetenv("VZCAM_COM1");
    }

    // Waits (at most 10 s) until the head has been sent that many packets
    // more than it had.
    bool headSentMore(size_t more) {
        const size_t want = head.transcript().hostPacketsFrom(0).size() + more;
        return test_support::eventually(
            [&] { return head.transcript().hostPacketsFrom(0).size() >= want; }, 10s, 2ms);
    }

    std::string transcriptFrom(size_t from) {
        std::string out;
        for (const sim::TranscriptEntry& e : head.transcript().hostPacketsFrom(from)) {
            out += testing::hexBytes(e.bytes) + "\n";
        }
        return out;
    }

    // Readers keep the link full of questions while each of five stops is
    // asked; each stop waits for the exchange on the wire, then goes before
    // every queued inquiry.
    void expectStopsOvertake(const std::vector<std::function<bool()>>& readers,
                             const std::function<void()>& giveStop) {
        std::atomic<bool> done{false};
        std::atomic<int> unanswered{0};
        std::vector<std::thread> threads;
        for (const std::function<bool()>& read : readers) {
            threads.emplace_back([&done, &unanswered, read] {
                while (!done) {
                    if (!read()) ++unanswered;
                }
            });
        }
        ASSERT_TRUE(headSentMore(8));
        const std::string stop = visca::packet(1, visca::body::panTiltDrive(0x0C, 0x0A, 3, 3));
        int stopsThatWaited = 0;
        for (int round = 0; round < 5; ++round) {
            std::atomic<bool> stopped{false};
            std::thread stopper([&] {
                giveStop();
                stopped = true;
            });
            // The mark: the transcript as it was once the stop waited for
            // its turn (a stop let on at once passed nothing).
            size_t mark = SIZE_MAX;
            const auto deadline = Clock::now() + 10s;
            while (!stopped && Clock::now() < deadline) {
                if (linkCommandsWaiting() > 0) {
                    mark = head.transcript().size();
                    break;
                }
                std::this_thread::sleep_for(100us);
            }
            stopper.join();
            if (mark != SIZE_MAX) {
                ++stopsThatWaited;
                EXPECT_TRUE(headSentMore(2));  // the stop, and the questions after it
                const auto sent = head.transcript().hostPacketsFrom(mark);
                const auto first = std::find_if(sent.begin(), sent.end(),
                                                [&](const auto& e) { return e.bytes == stop; });
                EXPECT_NE(first, sent.end()) << transcriptFrom(mark);
                EXPECT_LE(first - sent.begin(), 1) << "sent after the stop was asked:\n"
                                                   << transcriptFrom(mark);
            }
            EXPECT_TRUE(headSentMore(4));  // the queue fills again
        }
        done = true;
        for (std::thread& t : threads) t.join();
        EXPECT_GT(stopsThatWaited, 0) << "no stop found the link taken";
        EXPECT_EQ(unanswered, 0);
    }

    test_support::PtyViscaHead head;
    Vcc1Driver d = serialVcc1Driver();
};

// The driver's own callers: the status (two questions) and the three
// positions.
TEST_F(LinkTurns, AStopGoesOutAfterAtMostThePacketOnTheWire) {
    std::vector<std::function<bool()>> readers;
    for (int16_t (*ask)() :
         {d.VCC1GETSTATUS, d.VCC1GETPANPOS, d.VCC1GETTILTPOS, d.VCC1GETZOOMPOS}) {
        readers.push_back([ask] { return ask() != -1; });
    }
    expectStopsOvertake(readers, [this] { d.VCC1STOP(); });
}

// Through the library: its position reads give the library lock up while
// they wait for the link, so a VZCONTROL stop on another handle reaches the
// link's turn at once.
TEST_F(LinkTurns, ALibraryStopOvertakesThePositionReadsOfOtherHandles) {
    d.VCC1CLOSE();
    test_support::TempDir profile;
    setenv("VZCAM_PROFILE_DIR", profile.path().c_str(), 1);
    int16_t handles[4] = {-1, -1, -1, -1};
    for (int16_t& h : handles) ASSERT_EQ(VZOPEN("COM1", nullptr, 0, &h), VZERR_OK);
    std::vector<std::function<bool()>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back([h = handles[i]] {
            CameraPosition p{};
            return VZGETCAMERAPOS(h, &p) == VZERR_OK;
        });
    }
    expectStopsOvertake(readers, [&] { EXPECT_EQ(VZCONTROL(handles[3], VZCTRL_STOP), VZERR_OK); });
    for (int16_t h : handles) VZCLOSE(h);
    unsetenv("VZCAM_PROFILE_DIR");
}

// Eight threads asking the pan position at once put fewer questions on the
// link than they make calls, and every one gets the head's answer.
TEST_F(LinkTurns, APositionAskedWhileTheSameIsOutstandingSharesItsAnswer) {
    const size_t before = head.transcript().hostPacketsFrom(0).size();
    constexpr int THREADS = 8, CALLS = 5;
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < THREADS; ++i) {
        askers.emplace_back([&] {
            for (int c = 0; c < CALLS; ++c) {
                if (d.VCC1GETPANPOS() != 650) ++wrong;
            }
        });
    }
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(wrong, 0);
    const size_t asked = head.transcript().hostPacketsFrom(before).size();
    EXPECT_LT(asked, static_cast<size_t>(THREADS * CALLS)) << transcriptFrom(before);
}

}  // namespace
}  // namespace vz::devices
