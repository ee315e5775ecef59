// The HTTP side of an ONVIF link: one POST at a time on one connection that
// is kept between requests, each bounded by the link's timeout from its
// connect to its last byte. libcurl answers HTTP Digest when the device
// asks for it with a 401.
#pragma once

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

    // digest: the user and password answer a Digest challenge.
    void configure(const std::string& user, const std::string& password, bool digest,
                   int timeoutMs);
    HttpReply post(const std::string& url, const std::string& body);
    // Forgets the connection and the Digest state.
    void reset();

  private:
    void* curl_ = nullptr;
    std::string user_;
    std::string password_;
    bool digest_ = false;
    int timeoutMs_ = 3000;
};

}  // namespace vz::devices::onvif
