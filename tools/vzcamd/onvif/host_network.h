// The host's name servers and default gateways as the device service
// reports them: read from the host's own files, never written, since they
// are the host's settings and not the service's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vzcamd::onvif {

struct HostDns {
    std::vector<std::string> searchDomains;
    std::vector<std::string> ipv4Servers;
    std::vector<std::string> ipv6Servers;
};

// The text of resolv.conf: "nameserver", "search" and "domain" lines.
HostDns parseResolvConf(std::string_view text);
// The text of /proc/net/route: the gateways of the default routes, dotted.
std::vector<std::string> parseDefaultGateways(std::string_view text);

HostDns hostDns();                               // /etc/resolv.conf
std::vector<std::string> hostDefaultGateways();  // /proc/net/route

}  // namespace vzcamd::onvif
