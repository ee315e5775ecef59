// Who may do what, for every front end in one place: the address lists
// (--watch-from, --control-from) and, on the front ends with sign-in (the
// page, ONVIF, the pictures over HTTP, RTSP), the user's level from the users
// file. The camera protocol has no sign-in: its clients are judged by their
// address alone. Built once at start and never changed, so any thread may
// ask (RTSP asks on its own).
#pragma once

#include <asio/ip/address.hpp>
#include <memory>
#include <vector>

#include "vzcamd/address_filter.h"
#include "vzcamd/sign_in_limiter.h"
#include "vzcamd/users.h"

namespace vzcamd {

enum class Action {
    watch,           // the status, the picture, the page
    drive,           // moves, presets, home, the control lock
    changeSettings,  // the camera's stored options
    administer,      // what changes the device itself (ONVIF's imaging, home position)
};

enum class Verdict {
    allowed,
    outsideWatchFrom,    // the address may not even connect
    outsideControlFrom,  // the address may watch only
    readOnly,            // no users file: nobody signs in, so nobody changes anything
    signInRequired,      // a users file, and nobody signed in
    levelTooLow,         // signed in at a level below the action's
};

class AccessPolicy {
  public:
    // users outlives the policy; empty: no users file.
    AccessPolicy(AddressFilter watchFrom, AddressFilter controlFrom, const UserList& users);

    // By the address alone: watching takes --watch-from, the rest
    // --control-from as well.
    Verdict addressMay(const asio::ip::address& peer, Action action) const;
    // By the signed-in user's level alone (anonymous: nobody signed in).
    // Without a users file watching is open and everything else refused.
    Verdict userMay(UserLevel level, Action action) const;
    // Whether the action asks for a sign-in at all.
    bool signInNeeded(Action action) const {
        return userMay(UserLevel::anonymous, action) == Verdict::signInRequired;
    }
    // The users whose level allows the action, for a front end that signs
    // them in itself (RTSP).
    std::vector<UserRef> usersWhoMay(Action action) const;
    static UserLevel levelNeeded(Action action);

    const UserList& users() const { return users_; }
    // For the listeners that refuse a connection before anything is asked
    // (HTTP, WS-Discovery).
    const AddressFilter& watchFrom() const { return watchFrom_; }
    // The one count of failed sign-ins that every front end with sign-in
    // shares; it locks itself, so a const policy may hand it out.
    SignInLimiter& signIns() const { return *signIns_; }

  private:
    AddressFilter watchFrom_;
    AddressFilter controlFrom_;
    const UserList& users_;
    std::shared_ptr<SignInLimiter> signIns_ = std::make_shared<SignInLimiter>();
};

}  // namespace vzcamd
