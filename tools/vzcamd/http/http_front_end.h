// The HTTP server (--http-listen) as one of the front ends: it listens
// before the camera opens and offers itself to the front ends after it in
// the table (the video's pictures, the page, ONVIF), which add their routes.
#pragma once

#include <memory>

namespace vzcamd {
struct FrontEndContext;
class FrontEnd;
}  // namespace vzcamd

namespace vzcamd::http {

// "http" in the front-end table; none without --http-listen.
std::unique_ptr<FrontEnd> makeHttpFrontEnd(FrontEndContext& context);

}  // namespace vzcamd::http
