#include "vzcamd/onvif/event_broker.h"

#include <charconv>

#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

namespace {

constexpr const char* LINK_TOPIC = "tns1:Device/vzcam:CameraLink";
constexpr const char* MOVE_TOPIC = "tns1:PTZController/MoveStatus";
constexpr const char* PRESET_TOPIC = "tns1:PTZController/PTZPresets/Reached";
constexpr const char* LOCK_TOPIC = "tns1:PTZController/vzcam:ControlLock";
constexpr const char* SUBSCRIPTION_PREFIX = "/onvif/pullpoint/";
// Longer than the motion timer's period (200 ms) with room for a late tick.
constexpr std::chrono::seconds PRESET_REST_LIMIT{1};

bool panTiltMoving(const CameraSnapshot& s) {
    return s.statusWord != CAMERA_STATUS_NO_ANSWER &&
           (s.statusWord & (vz::service::STATUS_PAN_MOVING | vz::service::STATUS_TILT_MOVING)) != 0;
}

bool zoomMoving(const CameraSnapshot& s) {
    return s.statusWord != CAMERA_STATUS_NO_ANSWER &&
           (s.statusWord & vz::service::STATUS_ZOOM_MOVING) != 0;
}

const char* moveStatus(bool moving) {
    return moving ? "MOVING" : "IDLE";
}

EventMessage message(const char* topic, std::string operation) {
    EventMessage m;
    m.topic = topic;
    m.at = std::chrono::system_clock::now();
    m.propertyOperation = std::move(operation);
    return m;
}

EventMessage linkMessage(bool link, std::string operation) {
    EventMessage m = message(LINK_TOPIC, std::move(operation));
    m.source = {{"VideoSourceToken", VIDEO_SOURCE_TOKEN}};
    m.data = {{"Connected", link ? "true" : "false"}};
    return m;
}

EventMessage moveMessage(bool panTilt, bool zoom, std::string operation) {
    EventMessage m = message(MOVE_TOPIC, std::move(operation));
    m.source = {{"PTZConfigurationToken", PTZ_CONFIGURATION_TOKEN}};
    m.data = {{"PanTilt", moveStatus(panTilt)}, {"Zoom", moveStatus(zoom)}};
    return m;
}

EventMessage lockMessage(ClientId holder, std::string operation) {
    EventMessage m = message(LOCK_TOPIC, std::move(operation));
    m.source = {{"PTZConfigurationToken", PTZ_CONFIGURATION_TOKEN}};
    m.data = {{"Held", holder != 0 ? "true" : "false"}};
    return m;
}

std::string itemDescriptions(const std::vector<std::pair<const char*, const char*>>& items) {
    std::string xml;
    for (const auto& [name, type] : items) {
        xml +=
            std::string("<tt:SimpleItemDescription Name=\"") + name + "\" Type=\"" + type + "\"/>";
    }
    return xml;
}

std::string description(bool property, const char* sourceName, const char* sourceType,
                        const std::vector<std::pair<const char*, const char*>>& data) {
    return std::string("<tt:MessageDescription IsProperty=\"") + (property ? "true" : "false") +
           "\"><tt:Source>" + itemDescriptions({{sourceName, sourceType}}) +
           "</tt:Source><tt:Data>" + itemDescriptions(data) + "</tt:Data></tt:MessageDescription>";
}

}  // namespace

std::string subscriptionPath(uint64_t id) {
    return SUBSCRIPTION_PREFIX + std::to_string(id);
}

std::optional<uint64_t> subscriptionFromPath(std::string_view path) {
    const size_t query = path.find('?');
    if (query != std::string_view::npos) path = path.substr(0, query);
    if (!path.starts_with(SUBSCRIPTION_PREFIX)) return std::nullopt;
    path.remove_prefix(std::string_view(SUBSCRIPTION_PREFIX).size());
    uint64_t id = 0;
    auto [end, err] = std::from_chars(path.data(), path.data() + path.size(), id);
    if (err != std::errc() || end != path.data() + path.size() || path.empty()) return std::nullopt;
    return id;
}

EventBroker::EventBroker(CameraControl& control, EventLimits limits)
    : control_(control), limits_(limits) {
    const CameraSnapshot& now = control_.snapshot();
    link_ = now.hasCameraLink;
    panTiltMoving_ = panTiltMoving(now);
    zoomMoving_ = zoomMoving(now);
    lockHolder_ = control_.status().claimHolder;
    // The camera core outlives no front end, but holds these listeners to
    // its end: each asks first whether the broker is still there.
    std::weak_ptr<bool> alive = alive_;
    control_.onSnapshot([this, alive](const CameraSnapshot& snapshot) {
        if (!alive.expired()) heard(snapshot);
    });
    control_.onPresetMove([this, alive](int16_t index) {
        if (alive.expired()) return;
        presetAsked_ = index;
        presetMoveSeen_ = false;
        restingElsewhereSince_.reset();
    });
    control_.onClaimChange([this, alive](ClientId holder) {
        if (alive.expired() || holder == lockHolder_) return;
        const bool wasHeld = lockHolder_ != 0;
        lockHolder_ = holder;
        if (wasHeld != (holder != 0)) publish(lockMessage(holder, "Changed"));
    });
}

EventBroker::~EventBroker() {
    alive_.reset();
    for (auto& [id, subscription] : subscriptions_) {
        if (subscription.waiting) subscription.waiting->timer->cancel();
    }
}

void EventBroker::heard(const CameraSnapshot& snapshot) {
    if (snapshot.hasCameraLink != link_) {
        link_ = snapshot.hasCameraLink;
        publish(linkMessage(link_, "Changed"));
    }
    const bool panTilt = panTiltMoving(snapshot);
    const bool zoom = zoomMoving(snapshot);
    if (panTilt != panTiltMoving_ || zoom != zoomMoving_) {
        panTiltMoving_ = panTilt;
        zoomMoving_ = zoom;
        publish(moveMessage(panTilt, zoom, "Changed"));
    }
    if (!presetAsked_) return;
    // Reached once the camera has stopped where the preset is, after the
    // preset move began (or with no move at all, when it stood there).
    if (panTilt || zoom) {
        presetMoveSeen_ = true;
        restingElsewhereSince_.reset();
    }
    const int16_t index = *presetAsked_;
    if (index < 0 || index >= VZ_PRESET_COUNT) {
        presetAsked_.reset();
        return;
    }
    const CameraPreset& goal = snapshot.presets[index];
    const CameraPosition& at = snapshot.position;
    if (!panTilt && !zoom && at.pan == goal.pan && at.tilt == goal.tilt && at.zoom == goal.zoom) {
        EventMessage m = message(PRESET_TOPIC, "");
        m.source = {{"PTZConfigurationToken", PTZ_CONFIGURATION_TOKEN}};
        m.data = {{"PresetToken", std::to_string(index + 1)}};
        presetAsked_.reset();
        publish(m);
    } else if (!panTilt && !zoom && presetMoveSeen_) {
        const auto now = std::chrono::steady_clock::now();
        if (!restingElsewhereSince_) {
            restingElsewhereSince_ = now;
        } else if (now - *restingElsewhereSince_ > PRESET_REST_LIMIT) {
            presetAsked_.reset();  // stopped elsewhere: another move or a stop ended it
        }
    }
}

std::vector<EventMessage> EventBroker::properties(const char* operation) const {
    return {linkMessage(link_, operation), moveMessage(panTiltMoving_, zoomMoving_, operation),
            lockMessage(lockHolder_, operation)};
}

void EventBroker::expire() {
    const Clock::time_point now = Clock::now();
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (it->second.expires > now) {
            ++it;
            continue;
        }
        if (it->second.waiting) it->second.waiting->timer->cancel();
        it = subscriptions_.erase(it);
    }
    if (subscriptions_.empty()) watcher_.reset();
}

void EventBroker::setLifetime(Subscription& subscription, std::chrono::seconds lifetime) {
    lifetime = std::clamp(lifetime, std::chrono::seconds(1), limits_.longestLifetime);
    subscription.expires = Clock::now() + lifetime;
    subscription.termination =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
        lifetime;
}

std::optional<uint64_t> EventBroker::subscribe(std::chrono::seconds lifetime) {
    expire();
    if (subscriptions_.size() >= limits_.subscriptions) return std::nullopt;
    const uint64_t id = nextId_++;
    Subscription& subscription = subscriptions_[id];
    setLifetime(subscription, lifetime);
    if (!watcher_) watcher_ = control_.watch();
    return id;
}

bool EventBroker::exists(uint64_t id) {
    expire();
    return subscriptions_.count(id) != 0;
}

bool EventBroker::renew(uint64_t id, std::chrono::seconds lifetime) {
    if (!exists(id)) return false;
    setLifetime(subscriptions_.at(id), lifetime);
    return true;
}

bool EventBroker::unsubscribe(uint64_t id) {
    if (!exists(id)) return false;
    Subscription& subscription = subscriptions_.at(id);
    if (subscription.waiting) {
        Waiting waiting = std::move(*subscription.waiting);
        subscription.waiting.reset();
        waiting.timer->cancel();
        waiting.done({}, subscription.termination);
    }
    subscriptions_.erase(id);
    if (subscriptions_.empty()) watcher_.reset();
    return true;
}

std::chrono::system_clock::time_point EventBroker::terminationOf(uint64_t id) {
    auto it = subscriptions_.find(id);
    return it == subscriptions_.end() ? std::chrono::system_clock::now() : it->second.termination;
}

bool EventBroker::synchronize(uint64_t id) {
    if (!exists(id)) return false;
    Subscription& subscription = subscriptions_.at(id);
    for (EventMessage& m : properties("Initialized")) {
        if (subscription.queue.size() >= limits_.queuedPerSubscription) {
            subscription.queue.pop_front();
            ++subscription.dropped;
        }
        subscription.queue.push_back(std::move(m));
    }
    answerWaiting(subscription);
    return true;
}

void EventBroker::answerWaiting(Subscription& subscription) {
    if (!subscription.waiting || subscription.queue.empty()) return;
    Waiting waiting = std::move(*subscription.waiting);
    subscription.waiting.reset();
    waiting.timer->cancel();
    std::vector<EventMessage> messages;
    while (!subscription.queue.empty() && messages.size() < waiting.limit) {
        messages.push_back(std::move(subscription.queue.front()));
        subscription.queue.pop_front();
    }
    waiting.done(std::move(messages), subscription.termination);
}

bool EventBroker::pull(uint64_t id, std::chrono::milliseconds wait, size_t limit, Pulled done) {
    if (!exists(id)) return false;
    Subscription& subscription = subscriptions_.at(id);
    limit = std::clamp<size_t>(limit, 1, limits_.messagesPerPull);
    // A second pull on one subscription takes the place of the first,
    // which is answered with nothing.
    if (subscription.waiting) {
        Waiting earlier = std::move(*subscription.waiting);
        subscription.waiting.reset();
        earlier.timer->cancel();
        earlier.done({}, subscription.termination);
    }
    wait = std::clamp(wait, std::chrono::milliseconds(0), limits_.longestPull);
    auto timer = std::make_unique<asio::steady_timer>(control_.loop(), wait);
    std::weak_ptr<bool> alive = alive_;
    timer->async_wait([this, alive, id](const asio::error_code& ec) {
        if (ec || alive.expired()) return;
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end() || !it->second.waiting) return;
        Waiting waiting = std::move(*it->second.waiting);
        it->second.waiting.reset();
        waiting.done({}, it->second.termination);
    });
    subscription.waiting = Waiting{std::move(timer), limit, std::move(done)};
    answerWaiting(subscription);
    return true;
}

void EventBroker::publish(const EventMessage& message) {
    expire();
    for (auto& [id, subscription] : subscriptions_) {
        if (subscription.queue.size() >= limits_.queuedPerSubscription) {
            subscription.queue.pop_front();
            ++subscription.dropped;
        }
        subscription.queue.push_back(message);
        answerWaiting(subscription);
    }
}

std::string EventBroker::topicSetXml() {
    return std::string("<wstop:TopicSet xmlns:tns1=\"") + TOPICS_NS + "\" xmlns:vzcam=\"" +
           VZCAM_TOPICS_NS + "\"><tns1:Device><vzcam:CameraLink wstop:topic=\"true\">" +
           description(true, "VideoSourceToken", "tt:ReferenceToken",
                       {{"Connected", "xs:boolean"}}) +
           "</vzcam:CameraLink></tns1:Device><tns1:PTZController><MoveStatus "
           "wstop:topic=\"true\">" +
           description(true, "PTZConfigurationToken", "tt:ReferenceToken",
                       {{"PanTilt", "tt:MoveStatus"}, {"Zoom", "tt:MoveStatus"}}) +
           "</MoveStatus><PTZPresets><Reached wstop:topic=\"true\">" +
           description(false, "PTZConfigurationToken", "tt:ReferenceToken",
                       {{"PresetToken", "tt:ReferenceToken"}}) +
           "</Reached></PTZPresets><vzcam:ControlLock wstop:topic=\"true\">" +
           description(true, "PTZConfigurationToken", "tt:ReferenceToken",
                       {{"Held", "xs:boolean"}}) +
           "</vzcam:ControlLock></tns1:PTZController></wstop:TopicSet>";
}

}  // namespace vzcamd::onvif
