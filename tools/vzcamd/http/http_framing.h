// The checks a request's head must pass before its body is read or a route
// sees it: its framing must be the one every reader would agree on
// (RFC 9112 section 6), so that a proxy in front of the server and the server
// itself never split a connection into different requests.
#pragma once

#include <string_view>

#include "vzcamd/http/http_types.h"

namespace vzcamd::http {

// 0 when the head may be served; otherwise the status to answer with before
// closing the connection: 400 for a length or coding that can be read two
// ways, or for a Host missing (from HTTP/1.1 on) or given twice; 501 for a
// transfer coding the server does not decode.
unsigned framingFault(const HeaderList& headers, std::string_view version);

}  // namespace vzcamd::http
