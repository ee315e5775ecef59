// Arbitrary client bytes on a connection to the camera server: no crash,
// bounded memory (libFuzzer's RSS limit), and the connection ends cleanly:
// once the client has sent its bytes and half-closed, the server answers
// what it owes and closes, within bounded time.
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/fuzz/in_process_server.h"
#include "tests/fuzz/loopback_peer.h"
#include "vzcamd/camera_access.h"
#include "vzcamd/server.h"

namespace {

constexpr auto kEndLimit = std::chrono::seconds(5);

uint16_t serverPort;

// The server lives for the whole process and is never destroyed: its loop
// thread still runs while the process exits after the last input.
void startServer() {
    auto* loop = new asio::io_context;
    vzcamd::CameraConfig config;
    config.cameraName = "sim";
    auto* camera = new vzcamd::CameraAccess(*loop, config);
    vzcamd::ServerSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(200);  // half frames end soon
    auto* claim = new vzcamd::ControlClaim;
    auto* users = new vzcamd::UserList;
    auto* access = new vzcamd::AccessPolicy(settings.watchFrom, settings.controlFrom, *users);
    auto* control = new vzcamd::CameraControl(*loop, *camera, *claim, *access);
    auto* server = new vzcamd::Server(*loop, *control, settings);
    std::string error;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    if (!server->listen(endpoint, error)) {
        std::fprintf(stderr, "listen: %s\n", error.c_str());
        std::abort();
    }
    serverPort = server->boundEndpoint().port();
    camera->start();
    server->start();
    std::thread([loop] { loop->run(); }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char profile[] = "/tmp/vzcam-fuzz-server-XXXXXX";
    vzfuzz::prepareInProcessServer(profile);
    startServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vzfuzz::exchangeUntilClosed(serverPort, data, size, kEndLimit, "the server");
    return 0;
}
