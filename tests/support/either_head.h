// A timed head of either dialect on a real pseudo-terminal (VISCA or
// Pelco-D, tests/support/pty_visca_head.h, pty_pelco_head.h), with the
// test's view of its packets: which move, which stop, and the first one a
// test waits for.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/head_transcript.h"
#include "tests/support/pty_pelco_head.h"
#include "tests/support/pty_visca_head.h"

namespace vz::test_support {

enum class Dialect { Visca, PelcoD };

class EitherHead {
  public:
    explicit EitherHead(Dialect dialect);
    bool ready() const;
    const std::string& setting() const;
    vz::sim::HeadTranscript& transcript();
    bool moves(const std::string& packet) const;
    bool stops(const std::string& packet) const;
    // The first host packet from mark on that the test accepts, waiting at
    // most 2 s for it.
    std::optional<vz::sim::TranscriptEntry> first(
        size_t mark, const std::function<bool(const std::string&)>& wanted);

  private:
    Dialect dialect_;
    std::unique_ptr<PtyViscaHead> visca_;
    std::unique_ptr<PtyPelcoHead> pelco_;
};

}  // namespace vz::test_support
