// Ctrl-C while the tool follows a move: the wait ends and the command stops
// the camera, instead of the process dying with the camera still moving.
// Outside a watch SIGINT keeps its usual effect.
#pragma once

#include <csignal>

namespace vzcam_cli {

// Catches SIGINT from construction to destruction; the previous handling
// comes back after. Watches do not nest.
class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // True once SIGINT has arrived during this watch.
    bool requested() const;

  private:
    struct sigaction previous_ {};
};

// The exit status of a command ended by Ctrl-C, as shells report SIGINT.
constexpr int exitInterrupted = 130;

}  // namespace vzcam_cli
