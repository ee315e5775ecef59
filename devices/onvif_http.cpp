#include "devices/onvif_http.h"

#include <curl/curl.h>

#include <cctype>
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

void HttpClient::configure(const std::string& user, const std::string& password, Digest digest,
                           int timeoutMs) {
    reset();
    digestAsked_ = false;
    user_ = user;
    password_ = password;
    digest_ = digest;
    timeoutMs_ = timeoutMs;
}

void HttpClient::reset() {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = nullptr;
}

// A challenge header of the answer that names Digest.
static size_t readHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    std::string line(data, length);
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.rfind("www-authenticate:", 0) == 0 && line.find("digest") != std::string::npos)
        *static_cast<bool*>(user) = true;
    return length;
}

HttpReply HttpClient::post(const std::string& url, const std::string& body) {
    const bool canDigest = !user_.empty() && digest_ != Digest::Never;
    bool asksDigest = false;
    HttpReply reply =
        once(url, body, canDigest && (digest_ == Digest::Always || digestAsked_), &asksDigest);
    // libcurl's Digest sends its first request on a connection without the
    // body, to learn the challenge; a device that never asks for Digest would
    // read that as an empty request. So it is taken up only once asked.
    if (reply.answered && reply.status == 401 && asksDigest && canDigest && !digestAsked_ &&
        digest_ == Digest::WhenAsked) {
        digestAsked_ = true;
        reply = once(url, body, true, &asksDigest);
    }
    return reply;
}

HttpReply HttpClient::once(const std::string& url, const std::string& body, bool digest,
                           bool* asksDigest) {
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
    // A camera is reached directly: an http_proxy meant for the web would
    // otherwise carry its sign-in elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, asksDigest);
    if (digest) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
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
