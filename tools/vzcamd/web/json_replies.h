// The JSON answers of the page's API: a body, or an error with a code the
// page acts on and a sentence it shows where the request was made.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "vzcamd/http/http_types.h"

namespace vzcamd::web {

// The request body is parsed only up to this size.
inline constexpr size_t API_BODY_CAP = 4096;

http::HttpResponse jsonReply(unsigned status, const nlohmann::json& body);
// {"error": code, "message": message}
http::HttpResponse errorReply(unsigned status, std::string_view code, std::string_view message);

// The request's body as a JSON object; an error reply when it is too long,
// not JSON, not an object or not sent as application/json (a cross-site
// form cannot send that type, which is one more guard against forgery).
bool parseBody(const http::HttpRequest& request, nlohmann::json& body, http::HttpResponse& refusal);

// A number member within [low, high]; absent: nullopt; anything else
// (a string, a value outside) sets bad.
std::optional<double> numberField(const nlohmann::json& body, const char* name, double low,
                                  double high, bool& bad);
std::optional<std::string> stringField(const nlohmann::json& body, const char* name, bool& bad);
std::optional<bool> boolField(const nlohmann::json& body, const char* name, bool& bad);

}  // namespace vzcamd::web
