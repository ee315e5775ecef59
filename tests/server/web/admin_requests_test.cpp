// The log's tail the administration shows: the last lines of a text, in
// their order, with or without a final newline.
#include "vzcamd/web/admin_requests.h"

#include <gtest/gtest.h>

namespace {

TEST(AdminRequests, TheLastLinesOfALog) {
    struct Case {
        const char* text;
        size_t count;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", 3, {}},
        {"one", 3, {"one"}},
        {"one\n", 3, {"one"}},
        {"one\ntwo\nthree\n", 2, {"two", "three"}},
        {"one\ntwo\nthree", 5, {"one", "two", "three"}},
        {"one\n\nthree\n", 2, {"", "three"}},
        {"\n", 3, {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vzcamd::web::lastLines(c.text, c.count), c.lines) << c.text;
    }
}

}  // namespace
