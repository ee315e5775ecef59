/*
 * Counts connections per address and per network in two maps, beside one running total, and
 * decides whether a newcomer gets a place. Admission checks all three caps before it changes a
 * counter, so a refusal leaves nothing to undo, and a release takes back what one admission added.
 * Both derive their keys from the peer in the same way, so a release finds the entries its
 * admission made.
 */
#include "vzcamd/http/connection_shares.h"

#include "vzcamd/endpoint_text.h"

namespace vzcamd::http {

namespace {

size_t countOf(const std::map<asio::ip::address, size_t>& table, const asio::ip::address& key) {
    auto found = table.find(key);
    return found == table.end() ? 0 : found->second;
}

// An entry is erased when its count reaches zero, so the maps hold only peers with a connection.
// An unknown key is ignored.
void giveBack(std::map<asio::ip::address, size_t>& table, const asio::ip::address& key) {
    auto found = table.find(key);
    if (found == table.end()) return;
    if (--found->second == 0) table.erase(found);
}

}  // namespace

asio::ip::address networkOf(const asio::ip::address& peer) {
    const asio::ip::address plain = plainAddress(peer);
    if (plain.is_v4()) {
        return asio::ip::address_v4(plain.to_v4().to_uint() & 0xFFFFFF00u);
    }
    asio::ip::address_v6::bytes_type bytes = plain.to_v6().to_bytes();
    // Bytes 8 to 15 are the host half. Rebuilding from the bytes alone also drops any scope id, so
    // it does not split a network.
    for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return asio::ip::address_v6(bytes);
}

ConnectionShares::Verdict ConnectionShares::admit(const asio::ip::address& peer) {
    const asio::ip::address plain = plainAddress(peer);
    const asio::ip::address network = networkOf(plain);
    // The narrowest cap first: a place taken from the newcomer's own network
    // is one for the server as well.
    if (countOf(byAddress_, plain) >= caps_.perAddress) return Verdict::addressFull;
    if (countOf(byNetwork_, network) >= caps_.perNetwork) return Verdict::networkFull;
    if (held_ >= caps_.total) return Verdict::serverFull;
    ++held_;
    ++byAddress_[plain];
    ++byNetwork_[network];
    return Verdict::admitted;
}

void ConnectionShares::release(const asio::ip::address& peer) {
    const asio::ip::address plain = plainAddress(peer);
    // The guard keeps the unsigned total from wrapping to a huge value, which would refuse every
    // later newcomer.
    if (held_ > 0) --held_;
    giveBack(byAddress_, plain);
    giveBack(byNetwork_, networkOf(plain));
}

size_t ConnectionShares::heldFrom(const asio::ip::address& peer) const {
    return countOf(byAddress_, plainAddress(peer));
}

size_t ConnectionShares::heldFromNetworkOf(const asio::ip::address& peer) const {
    return countOf(byNetwork_, networkOf(peer));
}

const char* verdictText(ConnectionShares::Verdict verdict) {
    switch (verdict) {
        case ConnectionShares::Verdict::admitted:
            return "admitted";
        case ConnectionShares::Verdict::serverFull:
            return "every connection place is taken";
        case ConnectionShares::Verdict::addressFull:
            return "its address holds its share of the connections";
        case ConnectionShares::Verdict::networkFull:
            return "its network holds its share of the connections";
    }
    return "refused";
}

}  // namespace vzcamd::http
