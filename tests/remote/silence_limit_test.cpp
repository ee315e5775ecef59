// The silence limit of VZCAM_REMOTE_TIMEOUT_MS: without it an open or a
// call waits on a silent server for as long as the server stays silent;
// with it the wait ends in a failed connection and the handle is closed. A
// server that keeps sending, however slowly, is never cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "tests/remote/remote_fixture.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* LIMIT_VARIABLE = "VZCAM_REMOTE_TIMEOUT_MS";

// Sets the variable for the life of the object (empty: unset).
class LimitSetting {
  public:
    explicit LimitSetting(const std::string& value) {
        if (const char* old = std::getenv(LIMIT_VARIABLE)) previous_ = old;
        if (value.empty())
            unsetenv(LIMIT_VARIABLE);
        else
            setenv(LIMIT_VARIABLE, value.c_str(), 1);
    }
    ~LimitSetting() {
        if (previous_)
            setenv(LIMIT_VARIABLE, previous_->c_str(), 1);
        else
            unsetenv(LIMIT_VARIABLE);
    }

  private:
    std::optional<std::string> previous_;
};

// The test's word to a silent script that it may hang up.
class Release {
  public:
    void give() {
        std::lock_guard<std::mutex> guard(mutex_);
        given_ = true;
        cv_.notify_all();
    }
    void await() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return given_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool given_ = false;
};

enum class Stage { open, call };

struct SilentCase {
    const char* name;
    Stage silentAt;
    const char* limit;        // the variable's value; "" unsets it
    bool waitsOn;             // still waiting after a second
    int16_t resultOnRelease;  // what the open or call answers in the end
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

const SilentCase silentCases[] = {
    {"OpenWithoutLimitWaits", Stage::open, "", true, VZERR_RECEIVE},
    {"OpenWithLimitZeroWaits", Stage::open, "0", true, VZERR_RECEIVE},
    {"OpenWithLimitFails", Stage::open, "200", false, VZERR_CONNECT},
    {"CallWithoutLimitWaits", Stage::call, "", true, VZERR_RECEIVE},
    {"CallWithLimitFails", Stage::call, "200", false, VZERR_CONNECT},
};

class SilentServer : public RemoteTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentServer, WaitsOrFailsAsTheLimitSays) {
    const SilentCase& c = GetParam();
    const LimitSetting setting(c.limit);
    Release release;
    ScriptedServer server([&](Peer& p) {
        if (c.silentAt == Stage::open) {
            p.read(41 + 19);  // hello and start, never answered
        } else {
            acceptOpen(p);
            p.read(19);
        }
        release.await();
        p.close();
    });
    int16_t handle = -1;
    if (c.silentAt == Stage::call) handle = openOn(server);
    // The detail is the calling thread's, so it is taken there.
    auto waiting = std::async(std::launch::async, [&] {
        int16_t code = 0;
        if (c.silentAt == Stage::open) {
            code = VZOPEN(server.name().c_str(), "silent", 0, &handle);
        } else {
            CameraPosition position{};
            code = VZGETCAMERAPOS(handle, &position);
        }
        return std::make_pair(code, std::string(VzLastErrorDetail()));
    });
    // However the test ends, the script hangs up before the call is awaited.
    struct ReleaseOnExit {
        Release& release;
        ~ReleaseOnExit() { release.give(); }
    } releaseOnExit{release};
    if (c.waitsOn) {
        EXPECT_EQ(waiting.wait_for(1s), std::future_status::timeout) << "the wait ended";
        release.give();
    }
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    const auto [code, detail] = waiting.get();
    EXPECT_EQ(code, c.resultOnRelease);
    // A silence is told apart from a refused or broken connection, which
    // share its code, by the detail alone.
    EXPECT_EQ(detail.rfind("timed out", 0) == 0, !c.waitsOn) << detail;
    release.give();
    server.join();
    if (c.silentAt == Stage::call && !c.waitsOn) {
        // The library closed the handle: its connection and start-up are
        // gone (the fixture counts them), and the handle answers as closed.
        CameraPosition position{};
        EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_BADHANDLE);
        EXPECT_EQ(VZCLOSE(handle), VZERR_BADHANDLE);
        EXPECT_EQ(socketsNow(), 0);
        EXPECT_EQ(startupsNow(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Limit, SilentServer, ::testing::ValuesIn(silentCases),
                         [](const auto& info) { return std::string(info.param.name); });

using SilenceLimit = RemoteTest;

// The limit counts silence, not the length of a call: a reply that comes in
// pieces, each well within the limit, arrives whole though it takes longer.
TEST_F(SilenceLimit, ASlowServerThatKeepsSendingIsNotCutOff) {
    const LimitSetting setting("2000");
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        StatusFields s;
        s.zoom = 17;
        p.writeSplit(statusReply(s), {60, 120, 180, 240, 300}, 500);
    });
    int16_t handle = openOn(server);
    CameraPosition position{};
    EXPECT_EQ(VZGETCAMERAPOS(handle, &position), VZERR_OK);
    EXPECT_EQ(+position.zoom, 17);
    server.join();
}

// A call waiting for its turn behind the one that meets the silence finds
// the handle closed.
TEST_F(SilenceLimit, ACallWaitingItsTurnBehindASilenceFindsTheHandleClosed) {
    const LimitSetting setting("300");
    bool onlyOneQuery = false;
    ScriptedServer server([&](Peer& p) {
        acceptOpen(p);
        p.read(19);
        onlyOneQuery = p.readsEndOfStream();
    });
    int16_t handle = openOn(server);
    auto call = [&] {
        CameraPosition position{};
        return VZGETCAMERAPOS(handle, &position);
    };
    auto first = std::async(std::launch::async, call);
    auto second = std::async(std::launch::async, call);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    // Either thread may have been first.
    const int16_t results[] = {first.get(), second.get()};
    EXPECT_EQ(std::count(std::begin(results), std::end(results), VZERR_CONNECT), 1);
    EXPECT_EQ(std::count(std::begin(results), std::end(results), VZERR_BADHANDLE), 1);
    server.join();
    EXPECT_TRUE(onlyOneQuery);
}

}  // namespace
}  // namespace vz::test
