/*
 * Answers two separate questions, whether an address and whether a signed-in level may do an
 * action, each with a Verdict naming the first check that failed. Neither consults the other, so a
 * front end with sign-in needs both answers.
 */
#include "vzcamd/access_policy.h"

namespace vzcamd {

AccessPolicy::AccessPolicy(AddressFilter watchFrom, AddressFilter controlFrom,
                           const UserList& users)
    : watchFrom_(std::move(watchFrom)), controlFrom_(std::move(controlFrom)), users_(users) {}

UserLevel AccessPolicy::levelNeeded(Action action) {
    switch (action) {
        case Action::watch:
            return UserLevel::user;
        case Action::drive:
        case Action::changeSettings:
            return UserLevel::operator_;
        case Action::administer:
            return UserLevel::administrator;
    }
    // Reached only by a value outside the enumerators, which gets the strictest level.
    return UserLevel::administrator;
}

Verdict AccessPolicy::addressMay(const asio::ip::address& peer, Action action) const {
    if (!filterAdmits(watchFrom_, peer)) return Verdict::outsideWatchFrom;
    if (action != Action::watch && !filterAdmits(controlFrom_, peer)) {
        return Verdict::outsideControlFrom;
    }
    return Verdict::allowed;
}

Verdict AccessPolicy::userMay(UserLevel level, Action action) const {
    if (users_.empty()) return action == Action::watch ? Verdict::allowed : Verdict::readOnly;
    if (level == UserLevel::anonymous) return Verdict::signInRequired;
    // The comparison needs UserLevel's enumerators to rise with the rights they give.
    if (level < levelNeeded(action)) return Verdict::levelTooLow;
    return Verdict::allowed;
}

std::vector<UserRef> AccessPolicy::usersWhoMay(Action action) const {
    std::vector<UserRef> found;
    const auto users = users_.snapshot();
    // With no users the list stays empty even for watching, which userMay then leaves open.
    for (const UserEntry& user : *users) {
        if (userMay(user.level, action) == Verdict::allowed) found.emplace_back(users, &user);
    }
    return found;
}

}  // namespace vzcamd
