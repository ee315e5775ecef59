// The simulated camera as devices/ sees it: a provider that the simulator
// (sim/) registers when it is built into the library. devices/ opens a link
// to it for a "sim" setting and takes its synthetic scene as the "sim"
// capture source, but knows nothing of how it is made, so that the library
// may be built without it. The fault words and the pose belong to the
// setting and to the link, and live here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "devices/frame_layout.h"

namespace vz::devices {

struct PortSetting;

// Where a head points, in device units.
struct CameraPose {
    int16_t pan;
    int16_t tilt;
    int16_t zoom;
};

// Injected faults. fault: status carries the unusable bit. silent: no line
// is ever answered. busy: a commanded axis never arrives and reports moving
// for ever. slowMs: every answer is sent that many milliseconds late.
// splitLateMs (the line protocol's head): each answer's first byte goes at
// once, the rest that many milliseconds later. The dialects' own:
// bufferFull: a VISCA head answers every command "buffer full";
// noCompletion: a VISCA head acknowledges commands but never completes them.
struct SimFaults {
    bool fault = false;
    bool silent = false;
    bool busy = false;
    int slowMs = 0;
    int splitLateMs = 0;
    bool bufferFull = false;
    bool noCompletion = false;
    bool lostReply = false;
    bool badChecksum = false;  // Pelco-D: every response fails its checksum
    // Pelco-D receivers as most are: writeOnly never sends a byte (the model
    // still moves); noQuery sends general responses but answers no query.
    bool writeOnly = false;
    bool noQuery = false;
    // VISCA: heads that answer less than the simulated one does.
    bool noZoomInquiry = false;     // the zoom inquiry answered "syntax error"
    bool noInquiry = false;         // every inquiry answered "syntax error"
    bool chainEnd = false;          // the broadcast IF_Clear is not passed back
    bool lostAddressReply = false;  // the first address-set reply is lost
};

// "fault", "silent", "busy", "slow=MS", "split-late=MS", "buffer-full", "no-completion",
// "lost-reply", "bad-checksum", "write-only", "no-query", "no-zoom-inquiry", "no-inquiry",
// "chain-end", "lost-address-reply",
// joined by commas; false for any other word (faults is then left as it
// was).
bool parseSimFaults(std::string_view list, SimFaults* faults);

// One simulated head per camera link, by the link's head number (0 is the
// default link's): two links never share a head.
struct SimulatedCamera {
    // Starts a link to the head with those faults, speaking the setting's
    // dialect; the driver's end, or -1. One link per head at a time.
    int (*openLink)(uint32_t head, const SimFaults& faults, const PortSetting& setting);
    // Ends the head's link; the driver closes its own end.
    void (*stopLink)(uint32_t head);
    // Ends the head's link and forgets the head: its camera link is gone.
    void (*forgetHead)(uint32_t head);
    // The head's pose while a link to it is open.
    std::optional<CameraPose> (*pose)(uint32_t head);
    // The view at that pose.
    void (*renderView)(const FrameLayout& layout, const CameraPose& pose, uint8_t* frame);
    // The picture with no pose to show, moving with the time given.
    void (*renderTestPattern)(const FrameLayout& layout, uint32_t elapsedMs, uint8_t* frame);
};

// Registers the provider (null takes it away). The table must outlive its
// use; the simulator's is static.
void registerSimulatedCamera(const SimulatedCamera* camera);
// The registered provider, or null when the library was built without the
// simulated camera.
const SimulatedCamera* simulatedCamera();

// The error detail of a "sim" device or capture source with no provider.
inline constexpr std::string_view NO_SIMULATED_CAMERA = "built without the simulated camera";

}  // namespace vz::devices
