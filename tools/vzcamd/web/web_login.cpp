// The page's logins: POST /api/login with the name and password in a JSON
// body (never in the URL), POST /api/logout, GET /api/session.
#include <algorithm>

#include "vzcamd/hashes.h"
#include "vzcamd/logging.h"
#include "vzcamd/sign_in_limiter.h"
#include "vzcamd/web/json_replies.h"
#include "vzcamd/web/web_front_end.h"

namespace vzcamd::web {

namespace {

// Checks the password in time that depends neither on where nor on how
// much it differs (digests of equal length are compared), and in the same
// way for a name that is not in the file, so that the reply's timing tells
// neither.
bool passwordMatches(const UserEntry* user, const std::string& password) {
    const std::string expected = digestBytes(HashKind::sha256, user ? user->password : "");
    const bool same = sameSecret(expected, digestBytes(HashKind::sha256, password));
    // The null test comes after both digests and the comparison, so an unknown name costs the same
    // work. It is also what makes such a name fail whatever the comparison says, and what lets
    // logIn use the user entry once this returns true.
    return same && user != nullptr;
}

}  // namespace

// Checks run from cheap to costly: users file, body, back-off, then password. Only after all of
// them pass is the browser's earlier login ended and a new one stored, so a failed attempt leaves
// the existing session alone.
void WebFrontEnd::logIn(const http::HttpRequest& request, const http::Respond& respond) {
    if (users_.empty()) {
        return respond(errorReply(403, "read_only",
                                  "This server has no users file: there is nobody to log in as."));
    }
    const auto now = LoginStore::Clock::now();
    http::HttpResponse refusal;
    nlohmann::json body;
    if (!parseBody(request, body, refusal)) return respond(std::move(refusal));
    bool bad = false;
    const std::string name = stringField(body, "user", bad).value_or("");
    const std::string password = stringField(body, "password", bad).value_or("");
    if (bad) return respond(errorReply(400, "bad_request", "user and password are text."));
    // The count is shared with Digest and ONVIF, so that none of them is
    // the way round the others' back-off.
    SignInLimiter& signIns = control_.access().signIns();
    std::chrono::seconds retryAfter{};
    // Asked before the password is looked at, so a refused attempt learns nothing about it, even
    // when it is right.
    if (!signIns.admit(request.peer, name, "web login", retryAfter)) {
        http::HttpResponse tooMany = errorReply(
            429, "rate_limited",
            "Too many failed sign-ins; try again in " + std::to_string(retryAfter.count()) + " s.");
        tooMany.headers.emplace_back("Retry-After", std::to_string(retryAfter.count()));
        return respond(std::move(tooMany));
    }
    const UserRef user = users_.find(name);
    if (!passwordMatches(user.get(), password)) {
        // An unknown name and a wrong password are counted and answered alike.
        signIns.failed(request.peer, name, "web login");
        return respond(errorReply(401, "bad_login", "Wrong user name or password."));
    }
    // A sign-in replaces the login the browser had: one page, one login.
    if (const std::string* cookie = request.header("Cookie")) {
        if (const PageLogin* previous = logins_.find(*cookie, now)) {
            // A copy, because the pointer leads into the store and endLogin still needs the
            // control client after the removal.
            const PageLogin ended = *previous;
            logins_.remove(ended.id);
            endLogin(ended);
        }
    }
    // Done before create, so that making room cannot drop the login that the reference below
    // points to.
    logins_.makeRoom(now, [this](const PageLogin& login) { endLogin(login); });
    // The login carries the level as it is now, and levelOf reads it from there on later requests,
    // not from the users list.
    const LoginUser loginUser{user->name, userLevelName(user->level), user->level};
    const PageLogin& login = logins_.create(loginUser, control_.newClient(request.peer).id, now);
    logAt(LogLevel::info, "web: ", LogField{"user", peerText(user->name)}, " logged in from ",
          LogField{"peer", request.peer.to_string()}, " (session ", login.number, ")");
    // Built by hand because callerOf goes by the request's cookie, which cannot name the login
    // just made. The reply also hands the page its token for later POSTs.
    Caller caller;
    caller.login = &login;
    caller.client = ControlClient{login.controlClient, request.peer};
    http::HttpResponse response = jsonReply(200, loginJson(caller));
    response.headers.emplace_back("Set-Cookie", logins_.cookieFor(login));
    respond(std::move(response));
}

// serveApi calls this before refuseChange, so an account that may only watch can log out too, and
// the token has to be checked here. Without a login it still answers ok and clears the cookie, so
// a repeated logout succeeds.
void WebFrontEnd::logOut(const http::HttpRequest& request, const Caller& caller,
                         const http::Respond& respond) {
    if (caller.login != nullptr) {
        const std::string* token = request.header("X-CSRF-Token");
        if (!csrfTokenMatches(*caller.login, token ? *token : std::string())) {
            return respond(
                errorReply(403, "csrf", "The page's session token does not match; reload it."));
        }
        logAt(LogLevel::info, "web: session ", caller.login->number, " logged out");
        // Removing the entry leaves caller.login dangling, so the session number is logged first
        // and the rest works on this copy.
        const PageLogin ended = *caller.login;
        logins_.remove(ended.id);
        endLogin(ended);
    }
    http::HttpResponse response = jsonReply(200, {{"ok", true}});
    response.headers.emplace_back("Set-Cookie", LoginStore::clearingCookie());
    respond(std::move(response));
}

// Does not take the login out of the store; logIn and logOut do that themselves before calling.
// The lock is released before the streams end, so that the hub's callback for a departed page
// finds nothing left to free.
void WebFrontEnd::endLogin(const PageLogin& login) {
    control_.releaseClaim(ControlClient{login.controlClient, {}});
    events_.endViewer(login.controlClient);
}

// Control needs both the account's level and the address. An Operator outside the control list
// gets mayControl false, watchOnly true and the notice about the address.
nlohmann::json WebFrontEnd::loginJson(const Caller& caller) const {
    const bool usersConfigured = !users_.empty();
    const PageLogin* login = caller.login;
    const AccessPolicy& access = control_.access();
    const bool mayWatch = access.userMay(levelOf(caller), Action::watch) == Verdict::allowed;
    const bool rightsToControl =
        login != nullptr && access.userMay(levelOf(caller), Action::drive) == Verdict::allowed;
    const bool addressMayControl = control_.mayControl(caller.client);
    nlohmann::json notice = nullptr;
    // The first reason that applies wins: with both a low level and an outside address, the page
    // shows the one about the account. A visitor who has not logged in gets no notice when there
    // is a users file.
    if (!usersConfigured) {
        notice =
            "Read-only: this server has no users file, so the camera may be watched but "
            "not moved.";
    } else if (login != nullptr && !rightsToControl) {
        notice = "Your account (" + login->user.level + ") may watch but not control the camera.";
    } else if (login != nullptr && !addressMayControl) {
        notice = "This address may watch only: it is outside the server's control list.";
    }
    return {
        {"usersConfigured", usersConfigured},
        {"user", login ? nlohmann::json(login->user.name) : nlohmann::json(nullptr)},
        {"level", login ? nlohmann::json(login->user.level) : nlohmann::json(nullptr)},
        {"mayWatch", mayWatch},
        {"mayControl", rightsToControl && addressMayControl},
        {"watchOnly", !addressMayControl},
        {"csrf", login ? nlohmann::json(login->csrfToken) : nlohmann::json(nullptr)},
        {"notice", notice},
    };
}

}  // namespace vzcamd::web
