// Placeholder until the real layer lands; removed by the change that brings it.
#include "platform/video_device.h"

namespace vz::platform {
namespace {
uint32_t videoOpenFails(uint16_t*, uint32_t, uint32_t) {
    return 1;
}
uint32_t videoFails(uint16_t) {
    return 1;
}
uint32_t configureFails(uint16_t, uint16_t, uint32_t, uint32_t*, void*, uint32_t, void*, uint32_t) {
    return 1;
}
uint32_t frameFails(uint16_t, VIDEOHDR*) {
    return 1;
}
}  // namespace
VideoDriver defaultVideoDriver() {
    return VideoDriver{videoOpenFails, videoFails, configureFails, frameFails};
}
VideoDriver video = defaultVideoDriver();

}  // namespace vz::platform
