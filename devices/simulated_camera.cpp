/*
 * Turns a comma-separated fault list into a SimFaults, and keeps the one registered camera table
 * in an atomic pointer, so that registration and lookup need no lock.
 */
#include "devices/simulated_camera.h"

#include <atomic>
#include <charconv>

namespace vz::devices {

namespace {

bool parseMilliseconds(std::string_view digits, int* ms) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number: "20" gives 20, while "", "20ms", "-1" and a value too large
    // for int are refused.
    if (error != std::errc{} || end != digits.data() + digits.size() || value < 0) return false;
    *ms = value;
    return true;
}

std::atomic<const SimulatedCamera*>& provider() {
    static std::atomic<const SimulatedCamera*> p{nullptr};
    return p;
}

}  // namespace

bool parseSimFaults(std::string_view list, SimFaults* faults) {
    // Starts from the defaults, so a list that parses replaces every earlier fault instead of
    // adding to them, and an empty list clears them.
    SimFaults parsed;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        // At the last word find gives npos: substr takes all that is left and the list becomes
        // empty, which ends the loop. "busy,slow=20" yields "busy", then "slow=20".
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (word == "fault") {
            parsed.fault = true;
        } else if (word == "silent") {
            parsed.silent = true;
        } else if (word == "busy") {
            parsed.busy = true;
        } else if (word == "buffer-full") {
            parsed.bufferFull = true;
        } else if (word == "no-completion") {
            parsed.noCompletion = true;
        } else if (word == "lost-reply") {
            parsed.lostReply = true;
        } else if (word == "bad-checksum") {
            parsed.badChecksum = true;
        } else if (word == "write-only") {
            parsed.writeOnly = true;
        } else if (word == "no-query") {
            parsed.noQuery = true;
        } else if (word == "no-zoom-inquiry") {
            parsed.noZoomInquiry = true;
        } else if (word == "no-inquiry") {
            parsed.noInquiry = true;
        } else if (word == "chain-end") {
            parsed.chainEnd = true;
        } else if (word == "lost-address-reply") {
            parsed.lostAddressReply = true;
        } else if (word.substr(0, 5) == "slow=") {
            if (!parseMilliseconds(word.substr(5), &parsed.slowMs)) return false;
        } else if (word.substr(0, 11) == "split-late=") {
            if (!parseMilliseconds(word.substr(11), &parsed.splitLateMs)) return false;
        } else if (!word.empty()) {
            // Empty words do not get here, so "busy,,silent" and a trailing comma are accepted.
            return false;
        }
    }
    *faults = parsed;
    return true;
}

void registerSimulatedCamera(const SimulatedCamera* camera) {
    // Pairs with the acquire load in simulatedCamera(): a thread that sees the pointer also sees
    // the table's contents as written before registration.
    provider().store(camera, std::memory_order_release);
}

const SimulatedCamera* simulatedCamera() {
    return provider().load(std::memory_order_acquire);
}

}  // namespace vz::devices
