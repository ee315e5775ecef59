// Requests that five real ONVIF clients sent (tests/server/onvif/requests,
// each client's in its order), signed afresh for this server's admin and
// run through the request path: each is answered with its own operation's
// response, found by namespace whatever prefixes the client used.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/server/onvif/onvif_harness.h"
#include "vzcamd/hashes.h"
#include "vzcamd/onvif/xml_document.h"

namespace {

using namespace onvif_test;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where an element's text begins and ends, by local name in any prefix.
bool findElementText(const std::string& xml, const std::string& name, size_t& begin, size_t& end) {
    for (size_t at = xml.find(name); at != std::string::npos; at = xml.find(name, at + 1)) {
        const size_t open = xml.rfind('<', at);
        const bool named = open != std::string::npos && xml[open + 1] != '/' &&
                           (open + 1 == at || xml[at - 1] == ':') &&
                           xml.find_first_of(" >", at) == at + name.size();
        if (!named) continue;
        begin = xml.find('>', at) + 1;
        end = xml.find('<', begin);
        return end != std::string::npos;
    }
    return false;
}

void replaceText(std::string& xml, const std::string& name, const std::string& value) {
    size_t begin = 0, end = 0;
    if (findElementText(xml, name, begin, end)) xml.replace(begin, end - begin, value);
}

// The client's own token, its nonce kept, with this server's password and
// the current time.
std::string signedAfresh(std::string xml, int sequence) {
    size_t begin = 0, end = 0;
    if (!findElementText(xml, "Nonce", begin, end)) return xml;
    std::string nonce;
    if (!vzcamd::base64Decode(xml.substr(begin, end - begin), nonce)) return xml;
    // Distinct created times, as a client's clock moves on between requests.
    std::string created = OnvifHarness::nowText();
    created.replace(created.size() - 4, 3, std::to_string(100 + sequence % 900));
    const std::string digest = vzcamd::base64Encode(
        vzcamd::digestBytes(vzcamd::HashKind::sha1, nonce + created + ADMIN_PASSWORD));
    replaceText(xml, "Username", "admin");
    replaceText(xml, "Password", digest);
    replaceText(xml, "Created", created);
    return xml;
}

// "{namespace}Operation" of a request.
std::string requestName(const std::string& xml) {
    std::string error;
    auto document = vzcamd::onvif::XmlDocument::parse(xml, error);
    if (!document) return "";
    const auto body = document->root().childNamed("Body").firstChild();
    return "{" + std::string(body.namespaceUri()) + "}" + std::string(body.localName());
}

class ClientRequests : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientRequests, EachIsAnsweredWithItsOperationsResponse) {
    const fs::path folder = fs::path(ONVIF_REQUESTS_DIR);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".xml" &&
            name.find(std::string("-") + GetParam() + "-") == 3) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    OnvifHarness harness;
    // The recorded device held presets 1 and 2, which the requests name.
    for (const char* token : {"1", "2"}) {
        const auto stored = harness.post(
            OnvifHarness::envelope("http://www.onvif.org/ver20/ptz/wsdl", "SetPreset",
                                   std::string("<ProfileToken>prof0</ProfileToken><PresetToken>") +
                                       token + "</PresetToken>",
                                   "admin", ADMIN_PASSWORD));
        ASSERT_EQ(stored.status, 200u) << stored.body;
    }
    int sequence = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string request = signedAfresh(readFile(file), ++sequence);
        const vzcamd::http::HttpResponse answer = harness.post(request);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        EXPECT_EQ(answerName(answer.body), requestName(request) + "Response") << answer.body;
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientRequests,
                         ::testing::Values("libonvif", "node-onvif", "npm-onvif", "onvif-util",
                                           "zeep"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
