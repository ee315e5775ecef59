#include "vzcamd/web/event_stream.h"

#include <algorithm>
#include <cstring>

namespace vzcamd::web {

namespace {

using namespace std::chrono_literals;

// The camera's reading is looked at this often while a page listens; an
// event goes out only when what the page shows has changed.
constexpr auto CHECK_INTERVAL = 100ms;
// A comment line this often keeps an idle stream from looking dead to the
// server's connection timeout and to proxies, and finds a page that has
// gone: a stream waiting for news is not watched by the HTTP server, so its
// closed connection is noticed at the next write, and the page's control
// lock freed.
constexpr auto KEEP_ALIVE_INTERVAL = 2s;

}  // namespace

std::string serverSentEvent(const std::string& name, const std::string& data) {
    // The data is JSON from dump(): it holds no newline.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

ssize_t EventStream::read(char* out, size_t max) {
    if (sent_ == sending_.size()) {
        sending_ = std::move(waiting_);
        waiting_.clear();
        sent_ = 0;
    }
    if (sending_.empty()) return ended_ ? END : 0;
    const size_t n = std::min(max, sending_.size() - sent_);
    std::memcpy(out, sending_.data() + sent_, n);
    sent_ += n;
    return static_cast<ssize_t>(n);
}

void EventStream::push(std::string event) {
    if (ended_) return;
    waiting_ = std::move(event);
    wake();
}

void EventStream::end() {
    ended_ = true;
    wake();
}

EventHub::EventHub(asio::io_context& loop, StatusFor statusFor, ViewerGone viewerGone)
    : timer_(loop), statusFor_(std::move(statusFor)), viewerGone_(std::move(viewerGone)) {}

std::shared_ptr<EventStream> EventHub::open(ClientId viewer) {
    auto stream = std::make_shared<EventStream>(viewer);
    std::string status = statusFor_(viewer);
    stream->setLastStatus(status);
    // The browser's EventSource waits this long before it connects again.
    stream->push("retry: 2000\n" + serverSentEvent("status", status));
    countUp(metrics().eventsSent);
    streams_.push_back(stream);
    viewers_.push_back(viewer);
    if (!ticking_) {
        ticking_ = true;
        tick();
    }
    return stream;
}

void EventHub::endViewer(ClientId viewer) {
    for (auto& weak : streams_) {
        if (auto stream = weak.lock(); stream && stream->viewer() == viewer) stream->end();
    }
}

bool EventHub::hasStream(ClientId viewer) const {
    for (size_t i = 0; i < streams_.size(); ++i) {
        if (viewers_[i] == viewer && !streams_[i].expired()) return true;
    }
    return false;
}

void EventHub::send(EventStream& stream) {
    std::string status = statusFor_(stream.viewer());
    if (status == stream.lastStatus()) return;
    stream.setLastStatus(status);
    stream.push(serverSentEvent("status", status));
    countUp(metrics().eventsSent);
}

void EventHub::check() {
    forgetClosed();
    const auto now = std::chrono::steady_clock::now();
    const bool keepAlive = now - lastSent_ >= KEEP_ALIVE_INTERVAL;
    for (auto& weak : streams_) {
        auto stream = weak.lock();
        if (!stream) continue;
        const std::string before = stream->lastStatus();
        send(*stream);
        if (keepAlive && stream->lastStatus() == before && stream->idle()) {
            stream->push(": still here\n\n");
        }
    }
    if (keepAlive) lastSent_ = now;
}

void EventHub::forgetClosed() {
    std::vector<ClientId> gone;
    for (size_t i = 0; i < streams_.size();) {
        if (!streams_[i].expired()) {
            ++i;
            continue;
        }
        gone.push_back(viewers_[i]);
        streams_.erase(streams_.begin() + static_cast<long>(i));
        viewers_.erase(viewers_.begin() + static_cast<long>(i));
    }
    for (ClientId viewer : gone) {
        const bool stillOpen =
            std::find(viewers_.begin(), viewers_.end(), viewer) != viewers_.end();
        if (!stillOpen && viewer != 0 && viewerGone_) viewerGone_(viewer);
    }
}

void EventHub::tick() {
    check();
    if (streams_.empty()) {
        ticking_ = false;
        return;
    }
    timer_.expires_after(CHECK_INTERVAL);
    timer_.async_wait([this](const asio::error_code& ec) {
        if (!ec) tick();
    });
}

}  // namespace vzcamd::web
