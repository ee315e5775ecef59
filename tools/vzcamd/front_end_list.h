// The front ends main runs, in the order of their table: all prepared, then
// (after the camera opens) all started, and stopped in reverse order exactly
// once, on every way out.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vzcamd/front_ends.h"

namespace vzcamd {

class FrontEndList {
  public:
    // Builds each front end of the table that its options ask for.
    FrontEndList(std::span<const FrontEndEntry> table, FrontEndContext& context);
    // Stops what is still running, then destroys the front ends in reverse
    // order, so that each goes before those it was built after.
    ~FrontEndList();
    FrontEndList(const FrontEndList&) = delete;
    FrontEndList& operator=(const FrontEndList&) = delete;

    // Each in order; on the first failure, every front end asked to
    // prepare so far (the failed one too) is stopped, in reverse, and error
    // says why. After a stop, neither runs.
    bool prepare(std::string& error);
    bool start(std::string& error);
    void announce();
    // Those asked to prepare, in reverse order; later calls do nothing.
    void stop();

    std::vector<std::string> names() const;

  private:
    // Runs step on each front end in order; stops the list on a failure.
    bool each(const char* what, bool (FrontEnd::*step)(std::string&), std::string& error);

    std::vector<std::unique_ptr<FrontEnd>> frontEnds_;
    size_t reached_ = 0;  // front ends asked to prepare so far
    bool stopped_ = false;
};

}  // namespace vzcamd
