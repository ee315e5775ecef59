// /events: the page's read-out, pushed as server-sent events. Each open
// stream gets the status at once and again whenever it changes (position,
// motion, camera state, lock, presets), never more than the latest one
// waiting: a page that reads slowly skips states, it does not pile them up.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vzcamd/camera_control.h"
#include "vzcamd/http/http_types.h"
#include "vzcamd/metrics.h"

namespace vzcamd::web {

// One page's stream. Event loop only.
class EventStream : public http::HttpStream {
  public:
    explicit EventStream(ClientId viewer) : viewer_(viewer) { gaugeUp(metrics().pageEventStreams); }
    ~EventStream() override { gaugeDown(metrics().pageEventStreams); }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ssize_t read(char* out, size_t max) override;

    // Sends the event after the one being sent; an event still waiting is
    // replaced.
    void push(std::string event);
    // Ends the stream once what has begun is sent.
    void end();
    ClientId viewer() const { return viewer_; }
    // Nothing waits to be read.
    bool idle() const { return waiting_.empty() && sent_ == sending_.size(); }
    const std::string& lastStatus() const { return lastStatus_; }
    void setLastStatus(std::string status) { lastStatus_ = std::move(status); }

  private:
    ClientId viewer_;
    std::string sending_;
    size_t sent_ = 0;
    std::string waiting_;
    bool ended_ = false;
    std::string lastStatus_;
};

// Every open stream, and the watch on the camera's status that feeds them.
class EventHub {
  public:
    // The status as one viewer sees it.
    using StatusFor = std::function<std::string(ClientId viewer)>;
    // Runs when the last stream of a viewer has closed.
    using ViewerGone = std::function<void(ClientId viewer)>;

    EventHub(asio::io_context& loop, StatusFor statusFor, ViewerGone viewerGone);

    std::shared_ptr<EventStream> open(ClientId viewer);
    // Ends the viewer's streams (at logout).
    void endViewer(ClientId viewer);
    // Looks for a change now rather than at the next tick.
    void check();
    size_t openStreams() const { return streams_.size(); }
    // Whether one of the viewer's streams is open.
    bool hasStream(ClientId viewer) const;

  private:
    void tick();
    void forgetClosed();
    void send(EventStream& stream);

    asio::steady_timer timer_;
    StatusFor statusFor_;
    ViewerGone viewerGone_;
    std::vector<std::weak_ptr<EventStream>> streams_;
    std::vector<ClientId> viewers_;  // of streams_, in order
    std::chrono::steady_clock::time_point lastSent_{};
    bool ticking_ = false;
};

// One server-sent event: "event: NAME", the data line, a blank line.
std::string serverSentEvent(const std::string& name, const std::string& data);

}  // namespace vzcamd::web
