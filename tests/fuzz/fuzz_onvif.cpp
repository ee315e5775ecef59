// Arbitrary HTTP requests to the ONVIF services of an HTTP server in the
// process, on the simulated camera: no crash, bounded memory, and every
// connection ends within bounded time once the client has half-closed.
// A request that carries a WS-Security token is signed afresh for the
// server's administrator first (its nonce kept), so that the moves, the
// presets and the settings are reached as well as the reads and refusals.
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "tests/fuzz/in_process_server.h"
#include "tests/fuzz/loopback_peer.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/camera_control.h"
#include "vzcamd/hashes.h"
#include "vzcamd/http/http_server.h"
#include "vzcamd/onvif/onvif_service.h"
#include "vzcamd/preset_tours.h"
#include "vzcamd/users.h"

namespace {

constexpr auto kEndLimit = std::chrono::seconds(5);
constexpr const char* kPassword = "fuzz-secret";

uint16_t httpPort;

// The server lives for the whole process and is never destroyed.
void startServer() {
    auto* loop = new asio::io_context;
    vzcamd::CameraConfig config;
    config.cameraName = "sim";
    auto* camera = new vzcamd::CameraAccess(*loop, config);
    auto* claim = new vzcamd::ControlClaim;
    auto* users = new vzcamd::UserList;
    users->add({"admin", kPassword, vzcamd::UserLevel::administrator});
    auto* access = new vzcamd::AccessPolicy({}, {}, *users);
    auto* control = new vzcamd::CameraControl(*loop, *camera, *claim, *access);
    vzcamd::http::HttpSettings settings;
    settings.connectionTimeout = std::chrono::seconds(1);
    auto* http = new vzcamd::http::HttpServer(*loop, settings);
    std::string error;
    if (!http->listen({asio::ip::make_address("127.0.0.1"), 0}, error)) {
        std::fprintf(stderr, "listen: %s\n", error.c_str());
        std::abort();
    }
    httpPort = http->boundEndpoint().port();
    vzcamd::onvif::OnvifSettings onvif;
    onvif.rtspBase = [] { return std::string("rtsp://127.0.0.1:8554"); };
    // Kept in memory: the tours' parser and runner are reached, the disk is not.
    onvif.tours = new vzcamd::PresetTours(*control, "");
    auto* service = new vzcamd::onvif::OnvifService(*control, onvif, http->boundEndpoint());
    service->addRoutes(*http);
    camera->start();
    static vzcamd::CameraAccess::Watcher* const watcher =
        new vzcamd::CameraAccess::Watcher(camera->watch());
    (void)watcher;
    std::thread([loop] { loop->run(); }).detach();
}

// The text between the first element named name (any prefix) and the next
// '<', as [begin, end).
bool elementText(const std::string& xml, const std::string& name, size_t& begin, size_t& end) {
    for (size_t at = xml.find(name); at != std::string::npos; at = xml.find(name, at + 1)) {
        const size_t open = xml.rfind('<', at);
        if (open == std::string::npos || (open + 1 != at && xml[at - 1] != ':')) continue;
        begin = xml.find('>', at);
        if (begin == std::string::npos) return false;
        ++begin;
        end = xml.find('<', begin);
        return end != std::string::npos;
    }
    return false;
}

std::string createdNow() {
    static unsigned sequence = 0;
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return std::string(text) + "." + std::to_string(100 + (sequence++ % 900)) + "Z";
}

// Signs the request's token afresh; a body whose Content-Length no longer
// fits is the fuzzer's business.
std::string signedAfresh(std::string request) {
    size_t nb = 0, ne = 0, cb = 0, ce = 0, pb = 0, pe = 0;
    if (!elementText(request, "Nonce", nb, ne)) return request;
    std::string nonce;
    if (!vzcamd::base64Decode(request.substr(nb, ne - nb), nonce)) return request;
    if (!elementText(request, "Created", cb, ce)) return request;
    const std::string created = createdNow();
    request.replace(cb, ce - cb, created);
    if (!elementText(request, "Password", pb, pe)) return request;
    request.replace(pb, pe - pb,
                    vzcamd::base64Encode(
                        vzcamd::digestBytes(vzcamd::HashKind::sha1, nonce + created + kPassword)));
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char profile[] = "/tmp/vzcam-fuzz-onvif-XXXXXX";
    vzfuzz::prepareInProcessServer(profile);
    startServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request =
        signedAfresh(std::string(reinterpret_cast<const char*>(data), size));
    vzfuzz::exchangeUntilClosed(httpPort, reinterpret_cast<const uint8_t*>(request.data()),
                                request.size(), kEndLimit, "the HTTP server");
    return 0;
}
