// What an Administrator sees and changes on the page: the users (in the
// --users file, through the same writer as ONVIF's user management), the
// server's version and uptime, its front ends with their addresses and the
// last lines of its log file.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vzcamd/http/http_types.h"
#include "vzcamd/users.h"

namespace vzcamd::web {

struct AdminSettings {
    UserList* users = nullptr;  // null: the users cannot be managed here
    std::string usersFile;      // empty: likewise
    std::string logFile;        // empty: the log goes to standard error
    // Each front end's name and the address it serves at, asked when shown.
    std::function<std::vector<std::pair<std::string, std::string>>()> frontEnds;
};

// A user whose sessions end after a change: removed, or given another level
// (its sessions carry the level they logged in with) or another password
// (every session but the one that changed it).
struct EndedLogins {
    std::string user;
    bool keepCaller = false;
};

class AdminRequests {
  public:
    explicit AdminRequests(AdminSettings settings);

    // "admin" (the overview, GET) and "admin/users/add", ".../remove",
    // ".../set" (POST).
    static bool knows(std::string_view name);
    static bool isChange(std::string_view name) { return name != "admin"; }

    nlohmann::json overview() const;
    // Carries out a change of the users; ended names whose sessions must
    // end (its user empty when none).
    http::HttpResponse change(std::string_view name, const nlohmann::json& body,
                              const std::string& caller, EndedLogins& ended);

  private:
    nlohmann::json usersJson() const;
    nlohmann::json logLines() const;

    AdminSettings settings_;
    std::chrono::steady_clock::time_point started_;
};

// The last lines of a text, at most count of them.
std::vector<std::string> lastLines(std::string_view text, size_t count);

}  // namespace vzcamd::web
