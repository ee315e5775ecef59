// What the page's server answers of the paths around the page, over plain
// loopback connections: the icon browsers ask for, the length a HEAD of a
// snapshot announces, and a name under /api/ that is no request.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>

#include "tests/server/page_client.h"
#include "tests/server/server_process.h"

namespace vzcamd_test {
namespace {

// A header's value in an answer's head, empty when there is none.
std::string headerValue(const std::string& headers, const std::string& name) {
    const std::string wanted = "\r\n" + name + ":";
    for (size_t at = 0; (at = headers.find("\r\n", at)) != std::string::npos; at += 2) {
        if (strncasecmp(headers.c_str() + at, wanted.c_str(), wanted.size()) != 0) continue;
        size_t start = at + wanted.size();
        while (start < headers.size() && headers[start] == ' ') ++start;
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
    return {};
}

TEST(PageRoutes, TheIconAndAHeadOfASnapshotAndUnknownRequests) {
    ServerProcess server({"--http-listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.started());
    const uint16_t port = server.httpPort();

    for (const char* icon : {"/favicon.ico", "/favicon.png"}) {
        const HttpAnswer answer = httpRequest(port, "GET", icon, "", "");
        EXPECT_EQ(answer.status, 200) << icon;
        EXPECT_EQ(headerValue(answer.headers, "Content-Type"), "image/png") << icon;
        EXPECT_EQ(answer.body.rfind("\x89PNG", 0), 0u) << icon;
    }

    const HttpAnswer head = httpRequest(port, "HEAD", "/snapshot.jpg", "", "");
    EXPECT_EQ(head.status, 200) << server.log();
    EXPECT_EQ(headerValue(head.headers, "Content-Type"), "image/jpeg");
    EXPECT_GT(std::atoi(headerValue(head.headers, "Content-Length").c_str()), 1000) << head.headers;
    EXPECT_TRUE(head.body.empty());

    struct ApiCase {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/api/nothing", 404}, {"POST", "/api/nothing", 404}, {"GET", "/api/presets", 404},
        {"GET", "/api/move", 405},    {"GET", "/api/session", 200},  {"POST", "/api/session", 405},
        {"GET", "/api/image", 405},
    };
    for (const ApiCase& c : cases) {
        const std::string body = std::string(c.method) == "POST" ? "{}" : "";
        const std::string headers =
            body.empty() ? "" : "Content-Type: application/json\r\nOrigin: http://127.0.0.1\r\n";
        const HttpAnswer answer = httpRequest(port, c.method, c.path, headers, body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body;
    }
}

}  // namespace
}  // namespace vzcamd_test
