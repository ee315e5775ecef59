// The HTTP side of an ONVIF link: one POST at a time on one connection that
// is kept between requests, each bounded by the link's timeout from its
// connect to its last byte. HTTP Digest (libcurl's) either from the first
// request, or once the device asks for it with a 401.
#pragma once

#include <cstdint>
#include <string>

namespace vz::devices::onvif {

struct HttpReply {
    bool answered = false;  // a whole HTTP answer came
    bool timedOut = false;
    long status = 0;
    std::string body;
    std::string error;  // why there is no answer
};

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    enum class Digest : uint8_t { Never, WhenAsked, Always };
    void configure(const std::string& user, const std::string& password, Digest digest,
                   int timeoutMs);
    HttpReply post(const std::string& url, const std::string& body);
    // Forgets the connection and the Digest state.
    void reset();

  private:
    HttpReply once(const std::string& url, const std::string& body, bool digest, bool* asksDigest);

    void* curl_ = nullptr;
    std::string user_;
    std::string password_;
    Digest digest_ = Digest::Never;
    // The device asked for Digest: every later request answers it.
    bool digestAsked_ = false;
    int timeoutMs_ = 3000;
};

}  // namespace vz::devices::onvif
