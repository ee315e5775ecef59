#include "tests/server/onvif/private_network.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/child_process.h"

namespace onvif_test {

namespace {

// iproute2's ip, where Debian installs it (root's PATH has it; a test's may not).
std::string ipCommand() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return "ip";
}

bool run(const std::vector<std::string>& arguments, std::string& failure) {
    std::vector<std::string> argv = {ipCommand()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result =
        vz::test_support::runToCompletion(argv, {}, "", std::chrono::milliseconds(10000));
    if (result.exitStatus == 0) return true;
    failure = "ip " + arguments.front() + " failed: " + result.err;
    return false;
}

}  // namespace

std::string enterLoopbackOnlyNetwork() {
    if (::geteuid() != 0) return "a network namespace of the test's own needs root";
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("no network namespace: ") + std::strerror(errno);
    }
    std::string failure;
    if (!run({"link", "set", "lo", "up", "multicast", "on"}, failure) ||
        !run({"route", "add", "224.0.0.0/4", "dev", "lo"}, failure)) {
        ADD_FAILURE() << failure;  // inside the namespace this is a fault, not a missing feature
        return failure;
    }
    return {};
}

}  // namespace onvif_test
