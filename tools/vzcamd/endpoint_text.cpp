#include "vzcamd/endpoint_text.h"

namespace vzcamd {

asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address address = plainAddress(endpoint.address());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace vzcamd
