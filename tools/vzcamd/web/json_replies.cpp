/*
 * Builds the API's HTTP replies from JSON and reads typed members out of JSON request bodies.
 * Errors go through the same builder as results, so both carry the same headers. parseBody has to
 * succeed before the field readers are used, since they look members up by name in an object. They
 * report a wrong member through bad and leave the reply to the caller.
 */
#include "vzcamd/web/json_replies.h"

#include <cmath>

namespace vzcamd::web {

http::HttpResponse jsonReply(unsigned status, const nlohmann::json& body) {
    http::HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    // Replacement characters for invalid UTF-8 rather than an exception.
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

http::HttpResponse errorReply(unsigned status, std::string_view code, std::string_view message) {
    return jsonReply(status, {{"error", code}, {"message", message}});
}

bool parseBody(const http::HttpRequest& request, nlohmann::json& body,
               http::HttpResponse& refusal) {
    if (request.body.size() > API_BODY_CAP) {
        refusal = errorReply(413, "bad_request", "The request body is too long.");
        return false;
    }
    const std::string* type = request.header("Content-Type");
    // rfind from position 0 tests only the start, so "application/json; charset=utf-8" passes too.
    if (type == nullptr || type->rfind("application/json", 0) != 0) {
        refusal = errorReply(415, "bad_request", "The request body must be application/json.");
        return false;
    }
    // The body is small, and the library's parser keeps its nesting on a
    // heap stack rather than the call stack, so depth costs no recursion.
    body = nlohmann::json::parse(request.body, nullptr, false);
    // With exceptions off, malformed or empty text comes back as a discarded value. An array or a
    // bare number parses but is refused here; body has been overwritten by then.
    if (body.is_discarded() || !body.is_object()) {
        refusal = errorReply(400, "bad_request", "The request body must be a JSON object.");
        return false;
    }
    return true;
}

std::optional<double> numberField(const nlohmann::json& body, const char* name, double low,
                                  double high, bool& bad) {
    const auto it = body.find(name);
    // Null counts as absent and leaves bad alone. bad is set but never cleared, so one flag, false
    // at the start, can cover several fields.
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) {
        bad = true;
        return std::nullopt;
    }
    const double value = it->get<double>();
    // NaN compares false with both bounds, so only isfinite stops it. The bounds themselves are
    // accepted.
    if (!std::isfinite(value) || value < low || value > high) {
        bad = true;
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> stringField(const nlohmann::json& body, const char* name, bool& bad) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<bool> boolField(const nlohmann::json& body, const char* name, bool& bad) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<bool>();
}

}  // namespace vzcamd::web
