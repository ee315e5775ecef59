/*
 * Turns HTTP requests under the WHEP path into calls on WebRtcViewers, and their results into HTTP
 * responses. One route handler sorts the path into the endpoint or a single viewer's resource,
 * applies the address policy, then the watch gate for the endpoint, and passes on to serveEndpoint
 * or serveResource. The id put into Location with a 201 is what later PATCH and DELETE requests
 * bring back in their path. An offer may be answered after the handler has returned; PATCH and
 * DELETE are answered before it does.
 */
#include "vzcamd/video/whep_routes.h"

#include <algorithm>
#include <cctype>

namespace vzcamd::video {

namespace {

// The media type alone, lower case, without its parameters.
std::string mediaTypeOf(const http::HttpRequest& request) {
    const std::string* type = request.header("Content-Type");
    if (!type) return {};
    // "Application/SDP ; charset=utf-8" is cut at the semicolon, loses its space and comes out as
    // "application/sdp". Without a semicolon, find gives npos and substr keeps the whole value.
    std::string bare = type->substr(0, type->find(';'));
    bare.erase(
        std::remove_if(bare.begin(), bare.end(), [](unsigned char c) { return std::isspace(c); }),
        bare.end());
    std::transform(bare.begin(), bare.end(), bare.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return bare;
}

http::HttpResponse refusal(unsigned status, const std::string& text) {
    http::HttpResponse answer = http::textResponse(status, text);
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

void serveEndpoint(WebRtcViewers& viewers, const http::HttpRequest& request,
                   const http::Respond& respond) {
    if (request.method != "POST") {
        http::HttpResponse answer = refusal(405, "only POST\n");
        answer.headers.emplace_back("Allow", "POST");
        return respond(std::move(answer));
    }
    if (mediaTypeOf(request) != "application/sdp") {
        return respond(refusal(415, "the offer must be application/sdp\n"));
    }
    // respond is captured by copy: the answer may come once candidates are gathered, when this
    // function's references are gone.
    viewers.offer(request.peer, request.body, [respond](WebRtcAnswer answer) {
        if (answer.status != 201) return respond(refusal(answer.status, answer.text));
        http::HttpResponse created;
        created.status = 201;
        created.contentType = "application/sdp";
        created.body = std::move(answer.text);
        created.headers.emplace_back("Location", std::string(WHEP_PATH) + "/" + answer.id);
        created.headers.emplace_back("Cache-Control", "no-store");
        respond(std::move(created));
    });
}

void serveResource(WebRtcViewers& viewers, const std::string& id, const http::HttpRequest& request,
                   const http::Respond& respond) {
    if (request.method == "DELETE") {
        if (!viewers.remove(id, "its client ended it"))
            return respond(refusal(404, "no such viewer\n"));
        return respond(refusal(200, "ended\n"));
    }
    if (request.method == "PATCH") {
        if (mediaTypeOf(request) != "application/trickle-ice-sdpfrag") {
            return respond(refusal(415, "candidates must be application/trickle-ice-sdpfrag\n"));
        }
        if (!viewers.addCandidates(id, request.body))
            return respond(refusal(404, "no such viewer\n"));
        // HTTP allows no body with a 204, so it is cleared; refusal serves here for its no-store
        // header.
        http::HttpResponse done = refusal(204, "");
        done.body.clear();
        return respond(std::move(done));
    }
    http::HttpResponse answer = refusal(405, "only PATCH or DELETE\n");
    answer.headers.emplace_back("Allow", "PATCH, DELETE");
    respond(std::move(answer));
}

}  // namespace

void addWhepRoutes(http::HttpServer& server, WebRtcViewers* viewers, const AccessPolicy* access,
                   WatchGate gate, std::string unavailable) {
    // The two pointers are captured as they are, so viewers and access must outlive the route; the
    // gate and the text are copied.
    server.addRoute(WHEP_PATH, [viewers, access, gate, unavailable](
                                   const http::HttpRequest& request, http::Respond respond) {
        const std::string prefix = std::string(WHEP_PATH) + "/";
        const bool endpoint = request.path == WHEP_PATH;
        // Exactly one non-empty segment after the prefix: "/whep/ab12" is a resource, while
        // "/whep/" and "/whep/a/b" get the 404.
        const bool resource = request.path.rfind(prefix, 0) == 0 &&
                              request.path.size() > prefix.size() &&
                              request.path.find('/', prefix.size()) == std::string::npos;
        if (!endpoint && !resource) return respond(refusal(404, "not found\n"));
        // Applies to resources too, so an id alone is not enough from an address that may not
        // watch.
        if (access && access->addressMay(request.peer, Action::watch) != Verdict::allowed) {
            return respond(refusal(403, "this address may not watch\n"));
        }
        // A viewer's resource is its own credential (128 random bits, given
        // only to the client that signed in for it): a page that has just
        // logged out, or whose session ran out, can still end its viewer.
        if (endpoint && !gate(request, respond)) return;
        // Must precede both calls below, which dereference viewers.
        if (!viewers) return respond(refusal(503, "WebRTC is off: " + unavailable + "\n"));
        if (endpoint) return serveEndpoint(*viewers, request, respond);
        serveResource(*viewers, request.path.substr(prefix.size()), request, respond);
    });
}

}  // namespace vzcamd::video
