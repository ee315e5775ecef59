// The HTTP server's table of places: which network an address counts under,
// and which cap a connection meets first.
#include "vzcamd/http/connection_shares.h"

#include <gtest/gtest.h>

namespace {

using vzcamd::http::ConnectionCaps;
using vzcamd::http::ConnectionShares;
using vzcamd::http::networkOf;
using Verdict = ConnectionShares::Verdict;

asio::ip::address at(const char* text) {
    return asio::ip::make_address(text);
}

TEST(ConnectionShares, AnAddressCountsUnderItsSlash24OrSlash64) {
    const struct {
        const char* address;
        const char* network;
    } cases[] = {
        {"192.0.2.77", "192.0.2.0"},
        {"::ffff:192.0.2.77", "192.0.2.0"},  // an IPv4 client of an IPv6 listener
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::"},
        {"::1", "::"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(networkOf(at(c.address)), at(c.network)) << c.address;
    }
}

TEST(ConnectionShares, EachCapRefusesInItsTurnAndAReleaseGivesThePlaceBack) {
    ConnectionShares shares(ConnectionCaps{5, 2, 3});
    EXPECT_EQ(shares.admit(at("10.0.0.1")), Verdict::admitted);
    EXPECT_EQ(shares.admit(at("::ffff:10.0.0.1")), Verdict::admitted);
    EXPECT_EQ(shares.admit(at("10.0.0.1")), Verdict::addressFull);
    EXPECT_EQ(shares.admit(at("10.0.0.2")), Verdict::admitted);
    EXPECT_EQ(shares.admit(at("10.0.0.3")), Verdict::networkFull);
    EXPECT_EQ(shares.heldFromNetworkOf(at("10.0.0.200")), 3u);
    EXPECT_EQ(shares.admit(at("10.0.1.1")), Verdict::admitted);
    EXPECT_EQ(shares.admit(at("10.0.2.1")), Verdict::admitted);
    EXPECT_EQ(shares.admit(at("10.0.3.1")), Verdict::serverFull);
    // Its own network full as well: that is the cap it meets.
    EXPECT_EQ(shares.admit(at("10.0.0.9")), Verdict::networkFull);
    shares.release(at("10.0.0.1"));
    EXPECT_EQ(shares.held(), 4u);
    EXPECT_EQ(shares.heldFrom(at("10.0.0.1")), 1u);
    EXPECT_EQ(shares.admit(at("10.0.0.3")), Verdict::admitted);
}

}  // namespace
