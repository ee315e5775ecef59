// A small program on Debian's libonvif: finds the server through
// WS-Discovery (the library's broadcast), then runs the commands read from
// standard input, one per line, and answers each with one line:
//   info                      -> ok XADDRS PROFILE-TOKEN CAMERA-NAME
//   move X Y Z                -> ok        (a continuous move)
//   stop                      -> ok        (pan-tilt and zoom)
//   set-preset T / goto-preset T -> ok
// or "fail TEXT". Its first line is "found N" (devices that answered) and
// "chosen XADDRS" or "fail none on port P".
// usage: libonvif_client HTTP-PORT USER PASSWORD
#include <onvif.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

void copyText(char* into, size_t size, const std::string& text) {
    std::snprintf(into, size, "%s", text.c_str());
}

// libonvif's calls return 0 on success and fill last_error otherwise.
void answer(int result, OnvifData& data, const std::string& success = "") {
    if (result == 0) {
        std::cout << "ok" << (success.empty() ? "" : " " + success) << std::endl;
    } else {
        std::cout << "fail " << data.last_error << std::endl;
    }
}

void runCommand(const std::string& line, OnvifData& data) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "info") {
        const int result = getCapabilities(&data) || getProfileToken(&data, 0) ||
                           getProfile(&data) || getDeviceInformation(&data);
        answer(result, data,
               std::string(data.xaddrs) + " " + data.profileToken + " " + data.camera_name);
    } else if (verb == "move") {
        float x = 0, y = 0, z = 0;
        in >> x >> y >> z;
        answer(continuousMove(x, y, z, &data), data);
    } else if (verb == "stop") {
        answer(moveStop(PAN_TILT_STOP, &data) || moveStop(ZOOM_STOP, &data), data);
    } else if (verb == "set-preset" || verb == "goto-preset") {
        std::string token;
        in >> token;
        // libonvif takes a writable string.
        answer(
            verb == "set-preset" ? setPreset(token.data(), &data) : gotoPreset(token.data(), &data),
            data);
    } else {
        std::cout << "fail unknown command " << verb << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: libonvif_client HTTP-PORT USER PASSWORD\n";
        return 2;
    }
    const std::string port = argv[1];
    // The session holds 1 MiB of replies.
    auto session = std::make_unique<OnvifSession>();
    auto data = std::make_unique<OnvifData>();
    initializeSession(session.get());
    const int found = broadcast(session.get());
    std::cout << "found " << found << std::endl;
    bool chosen = false;
    for (int i = 0; i < found && !chosen; ++i) {
        clearData(data.get());
        prepareOnvifData(i, session.get(), data.get());
        chosen = std::string(data->xaddrs).find(":" + port + "/") != std::string::npos;
    }
    if (!chosen) {
        std::cout << "fail none on port " << port << std::endl;
        closeSession(session.get());
        return 1;
    }
    std::cout << "chosen " << data->xaddrs << std::endl;
    copyText(data->username, sizeof data->username, argv[2]);
    copyText(data->password, sizeof data->password, argv[3]);
    getTimeOffset(data.get());
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit") break;
        runCommand(line, *data);
    }
    closeSession(session.get());
    return 0;
}
