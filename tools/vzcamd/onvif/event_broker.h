// The ONVIF event service's subscriptions: what vzcamd reports (the camera
// link lost and back, a PTZ move begun and ended, a preset reached, the
// control lock taken and released, motion in the picture begun and over),
// each a message on a topic, queued for every subscription whose topic
// filter admits it. A pull point (CreatePullPointSubscription) is emptied
// by its PullMessages, which waits a while for one when none is queued; a
// consumer's subscription (Subscribe) is sent its messages in Notify
// requests, one at a time.
//
// Bounded everywhere a client could make it grow: subscriptions at once,
// messages queued for each (the oldest go first), how long one lives
// without a Renew, how long a PullMessages waits, how large a Notify is and
// how long its consumer may take to answer; a consumer that fails several
// Notify in a row loses its subscription. Event loop only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vzcamd/camera_control.h"
#include "vzcamd/onvif/motion_watch.h"
#include "vzcamd/onvif/notify_client.h"
#include "vzcamd/onvif/topic_filter.h"

namespace vzcamd::onvif {

struct EventLimits {
    size_t subscriptions = 16;
    size_t queuedPerSubscription = 64;
    std::chrono::seconds defaultLifetime{60};
    std::chrono::seconds longestLifetime{3600};
    // Below the HTTP server's idle timeout, so that a waiting pull is
    // answered before its connection is closed.
    std::chrono::milliseconds longestPull{10000};
    size_t messagesPerPull = 100;
    // A Notify holds as many queued messages as fit (at least one).
    size_t notifyBytes = 64 * 1024;
    std::chrono::milliseconds notifyTimeout{5000};
    // Failed Notify in a row after which the subscription is ended.
    unsigned notifyFailures = 3;
};

// One message as the pull point gives it.
struct EventMessage {
    std::string topic;  // "tns1:PTZController/PTZPresets/Reached"
    std::chrono::system_clock::time_point at;
    // "Initialized", "Changed" for a property's state; empty for an event.
    std::string propertyOperation;
    std::vector<std::pair<std::string, std::string>> source;  // SimpleItems
    std::vector<std::pair<std::string, std::string>> data;
};

// The namespaces of the topics: ONVIF's, and vzcam's for what ONVIF's
// topic tree has no place for.
inline constexpr const char* TOPICS_NS = "http://www.onvif.org/ver10/topics";
inline constexpr const char* VZCAM_TOPICS_NS = "urn:vzcam:topics";

class EventBroker {
  public:
    using Clock = std::chrono::steady_clock;
    using Pulled = std::function<void(std::vector<EventMessage> messages,
                                      std::chrono::system_clock::time_point termination)>;

    EventBroker(CameraControl& control, EventLimits limits = {}, MotionSettings motion = {});
    ~EventBroker();
    EventBroker(const EventBroker&) = delete;
    EventBroker& operator=(const EventBroker&) = delete;

    const EventLimits& limits() const { return limits_; }
    // A new subscription living for lifetime (bounded), hearing the topics
    // the filter admits: a pull point, or with a consumer its Notify's
    // subscription. None when there are as many as the limit.
    std::optional<uint64_t> subscribe(std::chrono::seconds lifetime, TopicFilter filter = {},
                                      std::optional<NotifyConsumer> consumer = {});
    bool renew(uint64_t id, std::chrono::seconds lifetime);
    bool unsubscribe(uint64_t id);
    bool exists(uint64_t id);
    bool isPullPoint(uint64_t id);
    std::chrono::system_clock::time_point terminationOf(uint64_t id);
    // Answers with the messages queued (at most limit), or, with none,
    // with the first to come within wait, or with none after it. False for
    // no such subscription.
    bool pull(uint64_t id, std::chrono::milliseconds wait, size_t limit, Pulled done);
    // Queues the present state of every property for the subscription.
    bool synchronize(uint64_t id);
    // The server is stopping: every subscription ends (a waiting pull is
    // answered with nothing) and none is taken from now on, so that the
    // camera and the live frames are let go before their front ends stop;
    // a subscription left would keep the capture, and the server, running.
    void stop();

    // The topic set, as GetEventProperties describes it: the motion topics
    // only with the live frames to find motion in.
    std::string topicSetXml() const;
    bool motionOffered() const { return motion_.offered(); }
    const MotionWatch& motion() const { return motion_; }

    // Queued for every subscription; public for the tests.
    void publish(const EventMessage& message);
    size_t subscriptionCount() const { return subscriptions_.size(); }

  private:
    struct Waiting {
        std::unique_ptr<asio::steady_timer> timer;
        size_t limit = 0;
        Pulled done;
    };
    struct Subscription {
        Clock::time_point expires;
        std::chrono::system_clock::time_point termination;
        std::deque<EventMessage> queue;
        std::optional<Waiting> waiting;
        uint64_t dropped = 0;
        TopicFilter filter;
        std::optional<NotifyConsumer> consumer;
        bool notifying = false;
        unsigned failuresInARow = 0;
    };

    void expire();
    void ended();
    void queue(Subscription& subscription, EventMessage message);
    void notify(uint64_t id);
    void notified(uint64_t id, bool delivered);
    void motionChanged(bool motion);
    void setLifetime(Subscription& subscription, std::chrono::seconds lifetime);
    void answerWaiting(Subscription& subscription);
    void heard(const CameraSnapshot& snapshot);
    std::vector<EventMessage> properties(const char* operation) const;

    CameraControl& control_;
    EventLimits limits_;
    std::map<uint64_t, Subscription> subscriptions_;
    uint64_t nextId_ = 1;
    bool stopped_ = false;
    // Held while there are subscriptions, so that the camera is read and
    // its moves seen.
    std::optional<CameraAccess::Watcher> watcher_;
    // What was last heard, to tell changes.
    bool link_ = false;
    bool panTiltMoving_ = false;
    bool zoomMoving_ = false;
    std::optional<CameraPosition> lastPosition_;
    ClientId lockHolder_ = 0;
    std::optional<int16_t> presetAsked_;
    bool presetMoveSeen_ = false;
    // Since when the readings have found the camera at rest away from the
    // preset after its move began: the library sends a far move in steps,
    // and a head may rest between two of them, so only a rest that lasts
    // longer than a step's period means another move or a stop ended it.
    std::optional<std::chrono::steady_clock::time_point> restingElsewhereSince_;
    MotionWatch motion_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One message as a NotificationMessage element, with the envelope's
// prefixes (wsnt, tt).
std::string notificationXml(const EventMessage& message);
// An xs:dateTime in UTC.
std::string timeText(std::chrono::system_clock::time_point at);

// A subscription's address path (a pull point's, or a consumer's
// subscription manager), and its id from a request's path.
std::string subscriptionPath(uint64_t id, bool pullPoint = true);
std::optional<uint64_t> subscriptionFromPath(std::string_view path);

}  // namespace vzcamd::onvif
