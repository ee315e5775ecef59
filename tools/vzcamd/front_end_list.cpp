#include "vzcamd/front_end_list.h"

#include <algorithm>

#include "vzcamd/logging.h"

namespace vzcamd {

FrontEndList::FrontEndList(std::span<const FrontEndEntry> table, FrontEndContext& context) {
    for (const FrontEndEntry& entry : table) {
        if (std::unique_ptr<FrontEnd> frontEnd = entry.make(context)) {
            frontEnds_.push_back(std::move(frontEnd));
        }
    }
}

FrontEndList::~FrontEndList() {
    stop();
    while (!frontEnds_.empty()) frontEnds_.pop_back();
}

bool FrontEndList::each(const char* what, bool (FrontEnd::*step)(std::string&),
                        std::string& error) {
    if (stopped_) return false;
    for (size_t i = 0; i < frontEnds_.size(); ++i) {
        const auto& frontEnd = frontEnds_[i];
        reached_ = std::max(reached_, i + 1);
        logAt(LogLevel::debug, "front end ", frontEnd->name(), ": ", what);
        if (!((*frontEnd).*step)(error)) {
            // The front end says what failed; the log line says whose.
            logAt(LogLevel::debug, "front end ", frontEnd->name(), ": ", what, " failed");
            stop();
            return false;
        }
    }
    return true;
}

bool FrontEndList::prepare(std::string& error) {
    return each("prepare", &FrontEnd::prepare, error);
}

bool FrontEndList::start(std::string& error) {
    return each("start", &FrontEnd::start, error);
}

void FrontEndList::announce() {
    for (const auto& frontEnd : frontEnds_) frontEnd->announce();
}

// Every front end that was asked to prepare is stopped, whether it got as
// far as starting or not (its listener is bound): a stop undoes as much of
// prepare and start as was done. Those never reached hold nothing.
void FrontEndList::stop() {
    if (stopped_) return;
    stopped_ = true;
    for (size_t i = reached_; i-- > 0;) {
        logAt(LogLevel::debug, "front end ", frontEnds_[i]->name(), ": stop");
        frontEnds_[i]->stop();
    }
}

std::vector<std::string> FrontEndList::names() const {
    std::vector<std::string> names;
    for (const auto& frontEnd : frontEnds_) names.push_back(frontEnd->name());
    return names;
}

}  // namespace vzcamd
