// A fault that throws inside the library (memory that runs out, a driver
// that fails in a way no result code names) never unwinds into the caller:
// each exported call answers the failure its header comment names, with the
// reason as the thread's error detail, and the library goes on serving.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "include/vzcam.h"
#include "platform/library_lock.h"
#include "tests/local/scripted_devices.h"

namespace vztest {
namespace {

class CallBoundaryTest;

enum class Fault { outOfMemory, standardException, other };

struct BoundaryCase {
    const char* name;
    const char* throwAt;  // the first scripted call beginning so throws
    Fault fault;
    std::function<int16_t(CallBoundaryTest&, int16_t handle)> call;
    int16_t expected;
    const char* detail;
    // What holds afterwards, beyond the lock being free.
    std::function<void(CallBoundaryTest&, int16_t handle)> after;
};

class CallBoundaryTest : public LocalBackEndTest,
                         public ::testing::WithParamInterface<BoundaryCase> {
  public:
    int16_t openName(const char* name) { return open(name); }
    void oneTick() { tick(); }
};

TEST_P(CallBoundaryTest, AThrowingFaultAnswersTheCallsFailure) {
    const BoundaryCase& c = GetParam();
    const int16_t handle = open("COM1");
    ASSERT_EQ(lastResult, VZERR_OK);
    script().take();
    bool thrown = false;
    script().onCall = [&](const std::string& call) {
        if (thrown || call.rfind(c.throwAt, 0) != 0) return;
        thrown = true;
        switch (c.fault) {
            case Fault::outOfMemory:
                throw std::bad_alloc();
            case Fault::standardException:
                throw std::runtime_error("scripted fault");
            case Fault::other:
                throw 7;
        }
    };
    int16_t result = -1;
    EXPECT_NO_THROW(result = c.call(*this, handle));
    script().onCall = nullptr;
    EXPECT_TRUE(thrown) << "the fault was reached";
    EXPECT_EQ(result, c.expected);
    EXPECT_STREQ(VzLastErrorDetail(), c.detail);
    EXPECT_FALSE(vz::platform::holdsLibraryLock()) << "the lock was let go";
    if (c.after) c.after(*this, handle);
}

const CameraPosition somewhere{300, 200, 100};

const BoundaryCase boundaryCases[] = {
    {"control", "VCC1STOP", Fault::outOfMemory,
     [](CallBoundaryTest&, int16_t h) { return VZCONTROL(h, VZCTRL_STOP); }, VZERR_SEND,
     "out of memory",
     [](CallBoundaryTest&, int16_t h) { EXPECT_EQ(VZCONTROL(h, VZCTRL_STOP), VZERR_OK); }},
    {"position read", "VCC1GETPANPOS", Fault::standardException,
     [](CallBoundaryTest&, int16_t h) {
         CameraPosition p{};
         return VZGETCAMERAPOS(h, &p);
     },
     VZERR_RECEIVE, "internal failure: scripted fault", nullptr},
    {"options", "VCC1", Fault::other,
     [](CallBoundaryTest&, int16_t h) {
         CameraOptions o{};
         EXPECT_EQ(VZGETCAMERAOPT(h, &o), VZERR_OK);
         return VZSETCAMERAOPT(h, &o);
     },
     VZERR_SEND, "internal failure", nullptr},
    {"close frees the handle", "VCC1CLOSE", Fault::outOfMemory,
     [](CallBoundaryTest&, int16_t h) { return VZCLOSE(h); }, VZERR_SEND, "out of memory",
     [](CallBoundaryTest&, int16_t h) { EXPECT_EQ(VzHandleState(h), 0); }},
    {"open leaves its slot free", "VCC1OPEN", Fault::outOfMemory,
     [](CallBoundaryTest&, int16_t h) {
         // The link is opened only by the first handle that holds it.
         EXPECT_EQ(VZCLOSE(h), VZERR_OK);
         int16_t again = -1;
         return VZOPEN("COM1", nullptr, 0, &again);
     },
     VZERR_CAMERAOPEN, "out of memory",
     [](CallBoundaryTest& t, int16_t h) {
         EXPECT_EQ(t.openName(nullptr), h) << "the slot the failed open chose is free again";
     }},
    {"motion tick", "VCC1GETSTATUS", Fault::outOfMemory,
     [](CallBoundaryTest& t, int16_t h) {
         EXPECT_EQ(VZSETCAMERAPOS(h, &somewhere), VZERR_OK);
         t.oneTick();
         return int16_t{0};
     },
     0, "out of memory", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Calls, CallBoundaryTest, ::testing::ValuesIn(boundaryCases),
                         [](const ::testing::TestParamInfo<BoundaryCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace vztest
