/*
 * Grants the link to one caller at a time by numbered tickets, one sequence per kind of use, with
 * commands ahead of inquiries.
 */
#include "devices/link_gate.h"

namespace vz::devices {

namespace {

size_t index(LinkUse use) {
    return static_cast<size_t>(use);
}

}  // namespace

bool LinkGate::mayEnter(LinkUse use, uint64_t ticket) {
    // With tickets 4 and 5 waiting and served at 4, only 4 may enter.
    if (busy_ || served_[index(use)] != ticket) return false;
    if (use == LinkUse::Command) return true;
    return !resuming_ && waiting_[index(LinkUse::Command)] == 0;
}

void LinkGate::enter(LinkUse use) {
    platform::MutexLock lock(mutex_);
    const uint64_t ticket = issued_[index(use)]++;
    ++waiting_[index(use)];
    while (!mayEnter(use, ticket)) changed_.wait(lock);
    --waiting_[index(use)];
    ++served_[index(use)];
    busy_ = true;
}

void LinkGate::leave() {
    platform::MutexLock lock(mutex_);
    busy_ = false;
    // Wakes all waiters, since a single wake-up could reach one whose ticket is not next.
    changed_.notifyAll();
}

void LinkGate::letCommandsPass() {
    platform::MutexLock lock(mutex_);
    if (waiting_[index(LinkUse::Command)] == 0) return;
    busy_ = false;
    // Keeps new inquiries out until this caller has the link back.
    resuming_ = true;
    changed_.notifyAll();
    // The waiting commands go first; then this caller, before any inquiry.
    while (busy_ || waiting_[index(LinkUse::Command)] > 0) changed_.wait(lock);
    resuming_ = false;
    busy_ = true;
}

int LinkGate::waiting(LinkUse use) {
    platform::MutexLock lock(mutex_);
    return waiting_[index(use)];
}

}  // namespace vz::devices
