// The address lists of --control-from / --watch-from and the --listen text.
#include <gtest/gtest.h>

#include "vzcamd/address_filter.h"
#include "vzcamd/endpoint_text.h"
#include "vzcamd/server.h"

namespace vzcamd {
namespace {

// One row of the table below: a list as the option would carry it, one address held against it,
// and the verdict expected.
struct Admission {
    const char* list;
    const char* address;
    bool admitted;
};

class AddressFilterCase : public ::testing::TestWithParam<Admission> {};

TEST_P(AddressFilterCase, AdmitsExactlyItsRanges) {
    AddressFilter filter;
    std::string error;
    // ASSERT rather than EXPECT: a list that fails to parse ends the case here. Going on would
    // judge the address by a filter without its ranges, and an empty filter admits everyone, so
    // rows that expect true could pass for the wrong reason.
    ASSERT_TRUE(parseAddressFilter(GetParam().list, filter, error)) << error;
    EXPECT_EQ(filterAdmits(filter, asio::ip::make_address(GetParam().address)),
              GetParam().admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AddressFilterCase,
    ::testing::Values(Admission{"10.0.0.0/8", "10.255.1.2", true},
                      Admission{"10.0.0.0/8", "11.0.0.1", false},
                      Admission{"10.0.0.0/8", "127.0.0.1", false},
                      Admission{"192.168.1.0/25", "192.168.1.127", true},
                      Admission{"192.168.1.0/25", "192.168.1.128", false},
                      Admission{"192.168.1.77", "192.168.1.77", true},
                      Admission{"192.168.1.77", "192.168.1.78", false},
                      Admission{"0.0.0.0/0", "8.8.8.8", true}, Admission{"0.0.0.0/0", "::1", false},
                      Admission{"10.0.0.0/8", "::ffff:10.1.2.3", true},  // dual-stack listener
                      Admission{"::1", "::1", true}, Admission{"fd00::/8", "fd12::5", true},
                      Admission{"fd00::/8", "fe80::1", false},
                      Admission{"10.0.0.0/8, 127.0.0.1", "127.0.0.1", true},
                      Admission{"10.1.2.3/0", "200.1.1.1", true}));

TEST(AddressFilter, RefusesMalformedLists) {
    // Prefix lengths stop at the address width, 32 or 128, and must be read to their last
    // character. One bad item refuses the whole list, however good its neighbours.
    for (const char* list : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/8x", "host.example",
                             "10.0.0.0/8,,127.0.0.1", "::/129", "10.0.0.0/-1"}) {
        AddressFilter filter;
        std::string error;
        EXPECT_FALSE(parseAddressFilter(list, filter, error)) << list;
        EXPECT_FALSE(error.empty()) << list;
    }
}

TEST(AddressFilter, AnEmptyFilterAdmitsEveryone) {
    EXPECT_TRUE(filterAdmits(AddressFilter{}, asio::ip::make_address("203.0.113.9")));
}

TEST(ListenAddress, ReadsAddressAndPort) {
    struct Case {
        const char* text;
        const char* endpoint;  // as the server prints it; "" for a refusal
    } cases[] = {
        {"127.0.0.1:0", "127.0.0.1:0"},
        {"127.0.0.1", "127.0.0.1:5100"},
        {"0.0.0.0:6000", "0.0.0.0:6000"},
        {"[::1]:7000", "[::1]:7000"},
        {"::1", "[::1]:5100"},
        {"[::]", "[::]:5100"},
        {"localhost:80", "127.0.0.1:80"},
        {":5200", "0.0.0.0:5200"},
        {"127.0.0.1:65536", ""},
        {"127.0.0.1:x", ""},
        {"127.0.0.1:", ""},
        {"[::1", ""},
        {"[::1]x", ""},
        {"999.1.1.1:5", ""},
    };
    for (const Case& c : cases) {
        asio::ip::tcp::endpoint endpoint;
        std::string error;
        const bool parsed = parseListenAddress(c.text, endpoint, error);
        if (c.endpoint[0] == '\0') {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            // ASSERT leaves the whole test, so the rows after this one are not tried; the EXPECTs
            // let the loop go on.
            ASSERT_TRUE(parsed) << c.text << ": " << error;
            EXPECT_EQ(endpointText(endpoint), c.endpoint) << c.text;
        }
    }
}

}  // namespace
}  // namespace vzcamd
