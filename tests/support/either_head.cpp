/*
 * Gives a test one interface to a simulated head of either dialect. The constructor creates just
 * one of the two pseudo-terminal heads, and the accessors forward to the one that exists. Packet
 * questions go by the stored dialect instead, while first() polls the transcript of the live head.
 */
#include "tests/support/either_head.h"

#include <chrono>

#include "tests/support/eventually.h"
#include "tests/support/head_packets.h"

namespace vz::test_support {

EitherHead::EitherHead(Dialect dialect) : dialect_(dialect) {
    if (dialect == Dialect::Visca) {
        visca_ = std::make_unique<PtyViscaHead>(",baud=38400");
    } else {
        pelco_ = std::make_unique<PtyPelcoHead>(",baud=38400");
    }
}

bool EitherHead::ready() const {
    // A null visca_ means the Pelco head is the one in use, so pelco_ is dereferenced without a
    // check of its own.
    return visca_ ? visca_->ready() : pelco_->ready();
}

const std::string& EitherHead::setting() const {
    return visca_ ? visca_->setting() : pelco_->setting();
}

vz::sim::HeadTranscript& EitherHead::transcript() {
    return visca_ ? visca_->transcript() : pelco_->transcript();
}

bool EitherHead::moves(const std::string& p) const {
    return dialect_ == Dialect::Visca ? viscaPacketMoves(p) : pelcoFrameMoves(p);
}

bool EitherHead::stops(const std::string& p) const {
    return dialect_ == Dialect::Visca ? viscaPacketStops(p) : pelcoFrameStops(p);
}

std::optional<vz::sim::TranscriptEntry> EitherHead::first(
    size_t mark, const std::function<bool(const std::string&)>& wanted) {
    std::optional<vz::sim::TranscriptEntry> found;
    eventually(
        [&] {
            // Each poll scans again from mark, so wanted may be asked about the same packet many
            // times.
            for (const vz::sim::TranscriptEntry& e : transcript().hostPacketsFrom(mark)) {
                if (wanted(e.bytes)) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(2), std::chrono::milliseconds(1));
    return found;
}

}  // namespace vz::test_support
