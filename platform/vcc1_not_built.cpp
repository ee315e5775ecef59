// Placeholder until the real layer lands; removed by the change that brings it.
#include "platform/vcc1_driver.h"

namespace vz::platform {
namespace {
int16_t noValue() {
    return -1;
}
int16_t noValueArg(int16_t) {
    return -1;
}
int16_t openFails(int16_t) {
    return 2;
}
}  // namespace
Vcc1Driver serialVcc1Driver() {
    return Vcc1Driver{openFails,  noValue,    noValue,    noValue,    noValue,    noValue, noValue,
                      noValueArg, noValueArg, noValueArg, noValueArg, noValueArg, noValue, noValue,
                      noValue,    noValue,    noValue,    noValue,    noValue,    noValue, noValue,
                      noValue,    noValue,    noValue,    noValue,    noValue,    noValue, noValue,
                      noValue,    noValue,    noValue,    noValue,    noValue,    noValue, noValue};
}
Vcc1Driver vcc1 = serialVcc1Driver();

}  // namespace vz::platform
