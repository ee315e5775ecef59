// The shared count of failed sign-ins on its own, on a clock of the test's:
// who backs off, for how long, and how little it keeps.
#include "vzcamd/sign_in_limiter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vzcamd/logging.h"

namespace {

using namespace std::chrono_literals;
using vzcamd::SignInLimiter;
using Clock = SignInLimiter::Clock;

// The table test replays scripts of failures and admission checks against a fresh SignInLimiter,
// handing it the time with each call, so waits of many seconds run without sleeping. failed()
// counts against both the address and the name; admit() answers from those counts and, on a
// refusal, writes the seconds left to its last argument. The other tests flood the limiter with
// distinct keys to watch its size, and count its refusal lines in a real log file. The expected
// numbers follow from the limits here: three free failures, then waits of 2, 4 and at most 8 s.
const vzcamd::SignInLimits LIMITS{.freeFailures = 3,
                                  .firstWait = 2s,
                                  .longestWait = 8s,
                                  .forgetAfter = 60s,
                                  .logInterval = 60s,
                                  .entriesKept = 16};

enum class Do { fail, admitted, refused };

struct Step {
    std::chrono::milliseconds at;
    const char* address;
    const char* user;
    Do what;
    // A started second counts in full: 500 ms into a 2 s wait, 1.5 s are left and the step expects
    // 2; with 100 ms left it expects 1.
    int retryAfter = -1;  // seconds, checked on a refusal when not -1
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(SignInLimiter, BacksOffByAddressAndByNameAndEndsByItself) {
    // Times count from the start of a case. In the doubling case the fourth failure, at 0 s,
    // blocks until 2 s, the next until 6 s, the next until 14 s; the one at 14 s would double to
    // 16 s but is held at 8, so 22 s is admitted. The end of a wait is itself admitted, and at
    // exactly 60 s old failures no longer count.
    const Case cases[] = {
        {"an address backs off after the free failures, for any name",
         {{0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::admitted},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {500ms, "192.0.2.1", "admin", Do::refused, 2},
          {1s, "192.0.2.1", "", Do::refused, 1},
          {1s, "192.0.2.1", "other", Do::refused, 1},
          {1s, "192.0.2.2", "other", Do::admitted},
          {2s, "192.0.2.1", "other", Do::admitted}}},
        {"a name backs off from every address",
         {{0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.2", "admin", Do::fail},
          {0ms, "192.0.2.3", "admin", Do::fail},
          {0ms, "192.0.2.4", "admin", Do::fail},
          {0ms, "192.0.2.5", "admin", Do::refused, 2},
          {0ms, "192.0.2.5", "viewer", Do::admitted},
          {0ms, "2001:db8::1", "admin", Do::refused, 2}}},
        {"each failure beyond the free ones doubles the wait, up to its bound",
         {{0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::refused, 2},
          {2s, "192.0.2.1", "admin", Do::fail},
          {2s, "192.0.2.1", "admin", Do::refused, 4},
          {6s, "192.0.2.1", "admin", Do::fail},
          {6s, "192.0.2.1", "admin", Do::refused, 8},
          {14s, "192.0.2.1", "admin", Do::fail},
          {14s, "192.0.2.1", "admin", Do::refused, 8},
          {22s, "192.0.2.1", "admin", Do::admitted}}},
        {"refusals do not lengthen the wait",
         {{0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {1s, "192.0.2.1", "admin", Do::refused, 1},
          {1900ms, "192.0.2.1", "admin", Do::refused, 1},
          {2s, "192.0.2.1", "admin", Do::admitted}}},
        {"failures long past are forgotten",
         {{0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {0ms, "192.0.2.1", "admin", Do::fail},
          {60s, "192.0.2.1", "admin", Do::fail},
          {60s, "192.0.2.1", "admin", Do::fail},
          {60s, "192.0.2.1", "admin", Do::fail},
          {60s, "192.0.2.1", "admin", Do::admitted}}},
    };
    for (const Case& c : cases) {
        SignInLimiter limiter(LIMITS);
        const Clock::time_point start{};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const auto peer = asio::ip::make_address(step.address);
            const auto now = start + step.at;
            if (step.what == Do::fail) {
                limiter.failed(peer, step.user, "test", now);
                continue;
            }
            // No step expects -1, so a refusal that left wait unwritten would fail the comparison
            // below.
            std::chrono::seconds wait{-1};
            const bool admitted = limiter.admit(peer, step.user, "test", now, wait);
            EXPECT_EQ(admitted, step.what == Do::admitted) << c.name << ", step " << i;
            if (!admitted && step.retryAfter >= 0) {
                EXPECT_EQ(wait.count(), step.retryAfter) << c.name << ", step " << i;
            }
        }
    }
}

TEST(SignInLimiter, ManyAddressesAndNamesKeepItsTableBounded) {
    SignInLimiter limiter(LIMITS);
    const Clock::time_point start{};
    for (uint32_t i = 0; i < 2000; ++i) {
        // Integer division gives four names in a row one address: i from 1996 to 1999 all use
        // offset 499. Each name occurs once, so only addresses get past one failure.
        const auto peer = asio::ip::make_address_v4(0x0A000000u + i / 4);
        limiter.failed(peer, "name" + std::to_string(i), "test", start);
        EXPECT_LE(limiter.entries(), LIMITS.entriesKept);
    }
    // The newest address is still counted: four failures, one beyond the free ones.
    std::chrono::seconds wait{};
    // The empty name leaves the decision to the address. All failures share one instant, so room
    // in the table came from dropping entries not yet old, and this one had to survive that.
    EXPECT_FALSE(
        limiter.admit(asio::ip::make_address_v4(0x0A000000u + 499), "", "test", start, wait));
}

// Refusals come as fast as a client asks; the log gets one line per
// address and interval, on a clock long past its start as a server's is.
TEST(SignInLimiter, RefusalsAreLoggedOncePerAddressAndInterval) {
    vz::test_support::TempDir dir;
    const std::string path = (dir.path() / "log").string();
    std::string error;
    ASSERT_TRUE(vzcamd::openLogFile(path, error)) << error;
    SignInLimiter limiter(LIMITS);
    // Ten hours lie far beyond the 60 s of logInterval, so a time left at the clock's zero counts
    // as long past here, not as just now.
    const Clock::time_point start = Clock::time_point{} + 10h;
    // Each address fails once and stays within its free failures, while the name reaches four and
    // must wait 2 s. The address refused below has not failed at all.
    for (int i = 0; i < 4; ++i) {
        limiter.failed(asio::ip::make_address_v4(0xC0000200u + static_cast<uint32_t>(i)), "admin",
                       "test", start);
    }
    const auto other = asio::ip::make_address("198.51.100.7");
    std::chrono::seconds wait{};
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(limiter.admit(other, "admin", "test", start + i * 100ms, wait)) << i;
    }
    auto refusalLines = [&] {
        std::ifstream in(path);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            if (line.find("198.51.100.7") != std::string::npos &&
                line.find("refused for") != std::string::npos) {
                ++lines;
            }
        }
        return lines;
    };
    EXPECT_EQ(refusalLines(), 1);
    // The name's wait, and the interval, come round again.
    for (int i = 0; i < 4; ++i) {
        // At 61 s the first four failures are forgotten, so it takes four new ones to start a
        // wait. The line logged at the start is then older than the interval too.
        limiter.failed(asio::ip::make_address_v4(0xC0000200u + static_cast<uint32_t>(i)), "admin",
                       "test", start + 61s);
    }
    EXPECT_FALSE(limiter.admit(other, "admin", "test", start + 61s, wait));
    // The 2 s wait still runs but a new interval has just begun, so this refusal adds no line.
    EXPECT_FALSE(limiter.admit(other, "admin", "test", start + 61500ms, wait));
    EXPECT_EQ(refusalLines(), 2);
}

}  // namespace
