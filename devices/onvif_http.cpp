#include "devices/onvif_http.h"

#include <curl/curl.h>

#include <mutex>

namespace vz::devices::onvif {

namespace {

// A camera's answers are a few kilobytes; one beyond this is refused
// rather than held.
constexpr size_t MAX_ANSWER = 1 << 20;

struct Sink {
    std::string body;
    bool tooLong = false;
};

size_t keep(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t length = size * count;
    if (sink->body.size() + length > MAX_ANSWER) {
        sink->tooLong = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, length);
    return length;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpClient::HttpClient() {
    initialiseOnce();
}

HttpClient::~HttpClient() {
    reset();
}

void HttpClient::configure(const std::string& user, const std::string& password, bool digest,
                           int timeoutMs) {
    reset();
    user_ = user;
    password_ = password;
    digest_ = digest;
    timeoutMs_ = timeoutMs;
}

void HttpClient::reset() {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = nullptr;
}

HttpReply HttpClient::post(const std::string& url, const std::string& body) {
    HttpReply reply;
    if (curl_ == nullptr) curl_ = curl_easy_init();
    CURL* curl = static_cast<CURL*>(curl_);
    if (curl == nullptr) {
        reply.error = "no HTTP client (out of memory)";
        return reply;
    }
    Sink sink;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    // No "100 Continue" round trip before a body a device may not expect.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (digest_ && !user_.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_OK) {
        reply.answered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        reply.body = std::move(sink.body);
        return reply;
    }
    reply.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    if (sink.tooLong) {
        reply.error = "the answer is longer than " + std::to_string(MAX_ANSWER) + " bytes";
    } else if (reply.timedOut) {
        reply.error = "timed out after " + std::to_string(timeoutMs_) + " ms";
    } else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
               code == CURLE_GOT_NOTHING) {
        reply.error = std::string("the answer was cut short (") +
                      (errorText[0] != '\0' ? errorText : curl_easy_strerror(code)) + ")";
    } else {
        reply.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    }
    // The connection is in no known state: the next request makes a new one.
    reset();
    return reply;
}

}  // namespace vz::devices::onvif
