// The HTTP client of the event service's Notify: one POST to a consumer on
// its own connection, done when the consumer's status line arrives or the
// time runs out. Consumers are addressed by IP address and port (no name
// is looked up, so nothing waits on DNS). Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vzcamd::onvif {

struct NotifyConsumer {
    asio::ip::tcp::endpoint endpoint;
    std::string hostHeader;  // "ADDRESS:PORT" as the address named it
    std::string path;        // "/" when the address has none
    std::string address;     // the whole address, as given
};

// "http://ADDRESS[:PORT][/PATH]" with an IPv4 or bracketed IPv6 address;
// none for anything else, with why.
std::optional<NotifyConsumer> parseConsumerAddress(std::string_view address, std::string& why);

// done(true) for a 2xx status, done(false) for another, a failed
// connection, or no status line within timeout; called once, on the loop.
void postNotify(asio::io_context& loop, const NotifyConsumer& to, std::string body,
                std::chrono::milliseconds timeout, std::function<void(bool delivered)> done);

}  // namespace vzcamd::onvif
