/*
 * Turns camera readings, preset moves, claim changes and detected motion into event messages and
 * delivers them to subscriptions. publish queues a message on each subscription whose filter
 * admits it; a waiting pull is then answered from the queue, and a consumer is sent it by notify.
 * As subscriptions come and go, ended adjusts the camera watch and the motion detection to what is
 * still wanted. Nothing here locks, so calls belong on the control's loop, where the timers and
 * posted work run too. Handlers that may run after the broker is gone check alive_ first.
 */
#include "vzcamd/onvif/event_broker.h"

#include <asio/post.hpp>
#include <charconv>
#include <ctime>

#include "vzcamd/onvif/onvif_profile.h"
#include "vzcamd/onvif/soap_message.h"
#include "vzcamd/onvif/xml_document.h"

namespace vzcamd::onvif {

namespace {

// Filters are matched against these texts and notifications carry them. topicSetXml spells the
// same names as nested elements, so a topic changed here has to be changed there as well.
constexpr const char* LINK_TOPIC = "tns1:Device/vzcam:CameraLink";
constexpr const char* MOVE_TOPIC = "tns1:PTZController/MoveStatus";
constexpr const char* PRESET_TOPIC = "tns1:PTZController/PTZPresets/Reached";
constexpr const char* LOCK_TOPIC = "tns1:PTZController/vzcam:ControlLock";
constexpr const char* MOTION_ALARM_TOPIC = "tns1:VideoSource/MotionAlarm";
constexpr const char* CELL_MOTION_TOPIC = "tns1:RuleEngine/CellMotionDetector/Motion";
// subscriptionPath puts the id right after one of these, and subscriptionFromPath takes it off
// again.
constexpr const char* SUBSCRIPTION_PREFIX = "/onvif/pullpoint/";
constexpr const char* MANAGER_PREFIX = "/onvif/subscription/";
// The cell motion detector's rule, as the analytics name it: one rule on
// the one video source.
constexpr const char* ANALYTICS_CONFIGURATION_TOKEN = "vac0";
constexpr const char* MOTION_RULE = "MotionDetector";
constexpr const char* NOTIFY_ACTION =
    "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify";
// Longer than the motion timer's period (200 ms) with room for a late tick.
constexpr std::chrono::seconds PRESET_REST_LIMIT{1};

// The no-answer word is ruled out first, so that its bits are not read as motion bits. A camera
// that does not answer therefore counts as standing still.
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

// An empty operation marks a plain event, and notificationXml then leaves the attribute out.
// Properties carry "Initialized" or "Changed".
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

// Both axes are always told, even when only one changed, because one message holds the whole state
// of the property.
EventMessage moveMessage(bool panTilt, bool zoom, std::string operation) {
    EventMessage m = message(MOVE_TOPIC, std::move(operation));
    m.source = {{"PTZConfigurationToken", PTZ_CONFIGURATION_TOKEN}};
    m.data = {{"PanTilt", moveStatus(panTilt)}, {"Zoom", moveStatus(zoom)}};
    return m;
}

// One change of motion is told under two topics, so a client may subscribe to either the alarm or
// the rule.
std::vector<EventMessage> motionMessages(bool motion, const std::string& operation) {
    EventMessage alarm = message(MOTION_ALARM_TOPIC, operation);
    alarm.source = {{"VideoSourceToken", VIDEO_SOURCE_TOKEN}};
    alarm.data = {{"State", motion ? "true" : "false"}};
    EventMessage cells = message(CELL_MOTION_TOPIC, operation);
    cells.source = {{"VideoSourceConfigurationToken", VIDEO_SOURCE_CONFIGURATION_TOKEN},
                    {"VideoAnalyticsConfigurationToken", ANALYTICS_CONFIGURATION_TOKEN},
                    {"Rule", MOTION_RULE}};
    cells.data = {{"IsMotion", motion ? "true" : "false"}};
    return {alarm, cells};
}

// Tells whether the control is held, not by whom: the holder's id stays in the server. Holder 0
// means nobody.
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

// The names and types given here have to agree with the source and data items the message
// functions fill in, because clients read notifications by this description.
std::string description(bool property,
                        const std::vector<std::pair<const char*, const char*>>& source,
                        const std::vector<std::pair<const char*, const char*>>& data) {
    return std::string("<tt:MessageDescription IsProperty=\"") + (property ? "true" : "false") +
           "\"><tt:Source>" + itemDescriptions(source) + "</tt:Source><tt:Data>" +
           itemDescriptions(data) + "</tt:Data></tt:MessageDescription>";
}

std::string description(bool property, const char* sourceName, const char* sourceType,
                        const std::vector<std::pair<const char*, const char*>>& data) {
    return description(property, {{sourceName, sourceType}}, data);
}

std::string itemsXml(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string xml;
    for (const auto& [name, value] : items) {
        xml +=
            "<tt:SimpleItem Name=\"" + xmlEscape(name) + "\" Value=\"" + xmlEscape(value) + "\"/>";
    }
    return xml;
}

// The moves a reading tells of: the status word's, or a position that
// changed since the last (a head that reports no motion bits).
bool cameraMoving(const CameraSnapshot& s, const std::optional<CameraPosition>& last) {
    if (panTiltMoving(s) || zoomMoving(s)) return true;
    // Without an earlier position there is nothing to compare, and a reading without an answer has
    // no position to trust.
    if (!last || s.statusWord == CAMERA_STATUS_NO_ANSWER) return false;
    return last->pan != s.position.pan || last->tilt != s.position.tilt ||
           last->zoom != s.position.zoom;
}

}  // namespace

// UTC in whole seconds, for example "2024-05-01T08:30:00Z": 20 characters and the terminator, well
// within the buffer.
std::string timeText(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The topic text uses prefixes, so they are declared on the Topic element itself and the message
// can stand in any envelope. Item names and values are escaped; topic and operation are not, as
// they come from this file's literals.
std::string notificationXml(const EventMessage& m) {
    std::string xml = std::string("<wsnt:NotificationMessage><wsnt:Topic Dialect=\"") +
                      CONCRETE_SET_DIALECT + "\" xmlns:tns1=\"" + TOPICS_NS + "\" xmlns:vzcam=\"" +
                      VZCAM_TOPICS_NS + "\">" + m.topic +
                      "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" + timeText(m.at) + "\"";
    if (!m.propertyOperation.empty()) xml += " PropertyOperation=\"" + m.propertyOperation + "\"";
    return xml + "><tt:Source>" + itemsXml(m.source) + "</tt:Source><tt:Data>" + itemsXml(m.data) +
           "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

std::string subscriptionPath(uint64_t id, bool pullPoint) {
    return (pullPoint ? SUBSCRIPTION_PREFIX : MANAGER_PREFIX) + std::to_string(id);
}

// Takes either kind of path and does not tell which it was; isPullPoint answers that for an id.
// "/onvif/pullpoint/12?x=1" gives 12.
std::optional<uint64_t> subscriptionFromPath(std::string_view path) {
    const size_t query = path.find('?');
    if (query != std::string_view::npos) path = path.substr(0, query);
    if (path.starts_with(SUBSCRIPTION_PREFIX)) {
        path.remove_prefix(std::string_view(SUBSCRIPTION_PREFIX).size());
    } else if (path.starts_with(MANAGER_PREFIX)) {
        path.remove_prefix(std::string_view(MANAGER_PREFIX).size());
    } else {
        return std::nullopt;
    }
    uint64_t id = 0;
    auto [end, err] = std::from_chars(path.data(), path.data() + path.size(), id);
    // The rest of the path must be digits to its end: "12x", "-1", an empty rest and a number
    // beyond 64 bits all give nothing.
    if (err != std::errc() || end != path.data() + path.size() || path.empty()) return std::nullopt;
    return id;
}

EventBroker::EventBroker(CameraControl& control, EventLimits limits, MotionSettings motion)
    : control_(control),
      limits_(limits),
      motion_(std::move(motion), [this](bool motion) { motionChanged(motion); }) {
    // The present state is taken over silently, so the first snapshot heard is compared with it
    // and publishes only real changes.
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
        // A new preset move replaces one still under way, and what was seen of the earlier move is
        // forgotten with it.
        presetAsked_ = index;
        presetMoveSeen_ = false;
        restingElsewhereSince_.reset();
    });
    control_.onMove([this, alive] {
        if (!alive.expired()) motion_.moveCommanded();
    });
    control_.onClaimChange([this, alive](ClientId holder) {
        if (alive.expired() || holder == lockHolder_) return;
        const bool wasHeld = lockHolder_ != 0;
        lockHolder_ = holder;
        // A claim passing from one client to another keeps the lock held: from holder 5 to 7
        // nothing is published, from 7 to 0 a "Changed" is.
        if (wasHeld != (holder != 0)) publish(lockMessage(holder, "Changed"));
    });
}

EventBroker::~EventBroker() {
    // From here on the weak pointers in listeners and handlers are expired, so they return without
    // touching the broker.
    alive_.reset();
    for (auto& [id, subscription] : subscriptions_) {
        if (subscription.waiting) subscription.waiting->timer->cancel();
    }
}

void EventBroker::motionChanged(bool motion) {
    for (EventMessage& m : motionMessages(motion, "Changed")) publish(m);
}

// Compares each snapshot with the last known state, publishes what changed, and then follows a
// preset move that is under way.
void EventBroker::heard(const CameraSnapshot& snapshot) {
    // Must come before lastPosition_ is updated, or the position would be compared with itself and
    // never show a move.
    motion_.cameraMoving(cameraMoving(snapshot, lastPosition_), snapshot.readBegunAt);
    // A reading without an answer leaves the last known position in place for the next comparison.
    if (snapshot.statusWord != CAMERA_STATUS_NO_ANSWER) lastPosition_ = snapshot.position;
    if (snapshot.hasCameraLink != link_) {
        link_ = snapshot.hasCameraLink;
        publish(linkMessage(link_, "Changed"));
    }
    const bool panTilt = panTiltMoving(snapshot);
    const bool zoom = zoomMoving(snapshot);
    if (panTilt != panTiltMoving_ || zoom != zoomMoving_) {
        // The new state is stored before publishing, so anything that asks for the properties
        // meanwhile is told the same as the message.
        panTiltMoving_ = panTilt;
        zoomMoving_ = zoom;
        publish(moveMessage(panTilt, zoom, "Changed"));
    }
    if (!presetAsked_) return;
    // Reached once the camera has stopped where the preset is, after the
    // preset move began (or with no move at all, when it stood there).
    if (panTilt || zoom) {
        // Remembers that the camera has moved since the preset was asked for. Until then, resting
        // elsewhere only means that the move has not begun.
        presetMoveSeen_ = true;
        restingElsewhereSince_.reset();
    }
    const int16_t index = *presetAsked_;
    // Guards the array access below; a preset outside the table is not followed at all.
    if (index < 0 || index >= VZ_PRESET_COUNT) {
        presetAsked_.reset();
        return;
    }
    const CameraPreset& goal = snapshot.presets[index];
    const CameraPosition& at = snapshot.position;
    if (!panTilt && !zoom && at.pan == goal.pan && at.tilt == goal.tilt && at.zoom == goal.zoom) {
        EventMessage m = message(PRESET_TOPIC, "");
        m.source = {{"PTZConfigurationToken", PTZ_CONFIGURATION_TOKEN}};
        // Tokens count from 1 and indexes from 0, so preset index 0 is reported as "1".
        m.data = {{"PresetToken", std::to_string(index + 1)}};
        // Cleared before publishing, so one preset move is reported at most once.
        presetAsked_.reset();
        publish(m);
    } else if (!panTilt && !zoom && presetMoveSeen_) {
        const auto now = std::chrono::steady_clock::now();
        if (!restingElsewhereSince_) {
            // One resting reading away from the goal is not enough to give up, as the camera may
            // pause within a move. If it first rests at 2.0 s, a reading at 2.5 s keeps waiting
            // and one at 3.1 s ends the wait; a moving reading in between starts the count anew.
            restingElsewhereSince_ = now;
        } else if (now - *restingElsewhereSince_ > PRESET_REST_LIMIT) {
            presetAsked_.reset();  // stopped elsewhere: another move or a stop ended it
        }
    }
}

// The current value of each property, for a client that wants to start from a known state. A
// reached preset is not among them: it is an event and has no lasting value.
std::vector<EventMessage> EventBroker::properties(const char* operation) const {
    std::vector<EventMessage> all = {linkMessage(link_, operation),
                                     moveMessage(panTiltMoving_, zoomMoving_, operation),
                                     lockMessage(lockHolder_, operation)};
    // Motion is left out when it is not offered, in step with topicSetXml.
    if (motion_.offered()) {
        for (EventMessage& m : motionMessages(motion_.motion(), operation)) {
            all.push_back(std::move(m));
        }
    }
    return all;
}

// After any subscription has gone: the camera is watched and the frames
// looked at only for those still there.
void EventBroker::ended() {
    // Giving up the watcher ends the broker's watch on the camera; subscribe takes a new one when
    // needed.
    if (subscriptions_.empty()) watcher_.reset();
    bool motionWanted = false;
    for (const auto& [id, subscription] : subscriptions_) {
        // One subscription that admits either motion topic is enough to keep the detection going.
        motionWanted = motionWanted || subscription.filter.admits(MOTION_ALARM_TOPIC) ||
                       subscription.filter.admits(CELL_MOTION_TOPIC);
    }
    motion_.want(motionWanted);
}

// No timer ends a subscription. Those run out are removed here, and the public calls that act on a
// subscription come through here first, so an id found afterwards is still valid.
void EventBroker::expire() {
    const Clock::time_point now = Clock::now();
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (it->second.expires > now) {
            ++it;
            continue;
        }
        if (it->second.waiting) it->second.waiting->timer->cancel();
        // erase gives the next iterator, which keeps the loop valid while entries are removed.
        it = subscriptions_.erase(it);
    }
    ended();
}

// The end is kept twice: expires is compared with Clock, and termination is the wall-clock time
// told to clients, cut to whole seconds. The clamp needs a longest lifetime of at least one
// second.
void EventBroker::setLifetime(Subscription& subscription, std::chrono::seconds lifetime) {
    lifetime = std::clamp(lifetime, std::chrono::seconds(1), limits_.longestLifetime);
    subscription.expires = Clock::now() + lifetime;
    subscription.termination =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
        lifetime;
}

std::optional<uint64_t> EventBroker::subscribe(std::chrono::seconds lifetime, TopicFilter filter,
                                               std::optional<NotifyConsumer> consumer) {
    // Expired subscriptions are removed before counting, so they do not use up the places of new
    // ones.
    expire();
    if (stopped_ || subscriptions_.size() >= limits_.subscriptions) return std::nullopt;
    // Ids count up and are not given out again, so an old path cannot reach a newer subscription.
    const uint64_t id = nextId_++;
    Subscription& subscription = subscriptions_[id];
    setLifetime(subscription, lifetime);
    subscription.filter = std::move(filter);
    subscription.consumer = std::move(consumer);
    if (!watcher_) watcher_ = control_.watch();
    // Called for a new subscription too, because its filter may be the first to want motion. The
    // filter therefore has to be set before this.
    ended();
    return id;
}

// A pull point is a subscription without a consumer. The check in exists comes first, as at would
// throw for an unknown id.
bool EventBroker::isPullPoint(uint64_t id) {
    return exists(id) && !subscriptions_.at(id).consumer;
}

bool EventBroker::exists(uint64_t id) {
    expire();
    return subscriptions_.count(id) != 0;
}

// The new lifetime counts from now and is not added to what was left, so a renewal may also
// shorten it.
bool EventBroker::renew(uint64_t id, std::chrono::seconds lifetime) {
    if (!exists(id)) return false;
    setLifetime(subscriptions_.at(id), lifetime);
    return true;
}

bool EventBroker::unsubscribe(uint64_t id) {
    if (!exists(id)) return false;
    Subscription& subscription = subscriptions_.at(id);
    // A pull still waiting is answered with no messages, so that its client is not left without a
    // reply.
    if (subscription.waiting) {
        Waiting waiting = std::move(*subscription.waiting);
        subscription.waiting.reset();
        waiting.timer->cancel();
        waiting.done({}, subscription.termination);
    }
    subscriptions_.erase(id);
    ended();
    return true;
}

void EventBroker::stop() {
    // Set before any pull is answered, so a client that subscribes again in response is refused.
    stopped_ = true;
    std::map<uint64_t, Subscription> ending;
    // Swapped out first: the answers below run while the map is already empty, and nothing they do
    // can disturb this loop.
    ending.swap(subscriptions_);
    for (auto& [id, subscription] : ending) {
        if (!subscription.waiting) continue;
        Waiting waiting = std::move(*subscription.waiting);
        subscription.waiting.reset();
        waiting.timer->cancel();
        waiting.done({}, subscription.termination);
    }
    ended();
}

// Does not remove expired subscriptions, unlike exists. An unknown id gives the present time.
std::chrono::system_clock::time_point EventBroker::terminationOf(uint64_t id) {
    auto it = subscriptions_.find(id);
    return it == subscriptions_.end() ? std::chrono::system_clock::now() : it->second.termination;
}

// Queues the current properties as "Initialized", those the filter admits, behind whatever is
// queued already, and delivers them at once if someone is waiting.
bool EventBroker::synchronize(uint64_t id) {
    if (!exists(id)) return false;
    Subscription& subscription = subscriptions_.at(id);
    for (EventMessage& m : properties("Initialized")) {
        if (subscription.filter.admits(m.topic)) queue(subscription, std::move(m));
    }
    answerWaiting(subscription);
    if (subscription.consumer) notify(id);
    return true;
}

// A full queue loses its oldest message, so a slow client keeps the newest ones, and dropped
// counts the losses. The limit has to be at least 1, as pop_front needs an element.
void EventBroker::queue(Subscription& subscription, EventMessage message) {
    if (subscription.queue.size() >= limits_.queuedPerSubscription) {
        subscription.queue.pop_front();
        ++subscription.dropped;
    }
    subscription.queue.push_back(std::move(message));
}

// Does nothing unless there is both a waiting pull and a message, so it may be called after any
// change to either.
void EventBroker::answerWaiting(Subscription& subscription) {
    if (!subscription.waiting || subscription.queue.empty()) return;
    // The pull is taken out of the subscription before it is answered, so it is answered once and
    // its place is free for the next one.
    Waiting waiting = std::move(*subscription.waiting);
    subscription.waiting.reset();
    waiting.timer->cancel();
    std::vector<EventMessage> messages;
    // With a limit of 10 and 12 messages queued, 10 are handed over and 2 stay for the next pull.
    while (!subscription.queue.empty() && messages.size() < waiting.limit) {
        messages.push_back(std::move(subscription.queue.front()));
        subscription.queue.pop_front();
    }
    waiting.done(std::move(messages), subscription.termination);
}

// Returns false, without calling done, when the id is not a live pull point. Otherwise done is
// called with messages as soon as there are some, or with none when the wait is over.
bool EventBroker::pull(uint64_t id, std::chrono::milliseconds wait, size_t limit, Pulled done) {
    if (!isPullPoint(id)) return false;
    Subscription& subscription = subscriptions_.at(id);
    // A limit of 0 is raised to 1, since a pull that may take nothing could never empty the queue.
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
    // Cancelling the timer also calls this handler, with ec set, and it must then do nothing. The
    // subscription is looked up by id because it may have been erased during the wait, which would
    // leave a reference dangling.
    timer->async_wait([this, alive, id](const asio::error_code& ec) {
        if (ec || alive.expired()) return;
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end() || !it->second.waiting) return;
        Waiting waiting = std::move(*it->second.waiting);
        it->second.waiting.reset();
        waiting.done({}, it->second.termination);
    });
    subscription.waiting = Waiting{std::move(timer), limit, std::move(done)};
    // Messages queued before the pull answer it right here, without waiting for the timer.
    answerWaiting(subscription);
    return true;
}

// Queues first and delivers from the queue, so a message always goes out behind the older ones.
void EventBroker::publish(const EventMessage& message) {
    expire();
    // Ids are gathered and notified after the loop. notify looks each one up again, so a
    // subscription that has gone by then is skipped.
    std::vector<uint64_t> consumers;
    for (auto& [id, subscription] : subscriptions_) {
        if (!subscription.filter.admits(message.topic)) continue;
        queue(subscription, message);
        answerWaiting(subscription);
        if (subscription.consumer) consumers.push_back(id);
    }
    for (uint64_t id : consumers) notify(id);
}

// One Notify at a time for each consumer, with what is queued; the rest
// waits for its answer.
void EventBroker::notify(uint64_t id) {
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return;
    Subscription& subscription = it->second;
    // While a Notify is under way new messages only gather in the queue; notified comes back for
    // them.
    if (!subscription.consumer || subscription.notifying || subscription.queue.empty()) return;
    std::string messages;
    while (!subscription.queue.empty()) {
        std::string one = notificationXml(subscription.queue.front());
        // The first message is taken whatever its size, or one larger than the limit would block
        // the queue for good. With a limit of 1000 bytes and 600 gathered, a message of 500 waits
        // for the next Notify.
        if (!messages.empty() && messages.size() + one.size() > limits_.notifyBytes) break;
        messages += one;
        subscription.queue.pop_front();
    }
    const std::string header = std::string("<wsa:Action>") + NOTIFY_ACTION +
                               "</wsa:Action><wsa:To>" + xmlEscape(subscription.consumer->address) +
                               "</wsa:To>";
    std::string body = soapEnvelope(
        std::string("<wsnt:Notify xmlns:tns1=\"") + TOPICS_NS + "\">" + messages + "</wsnt:Notify>",
        header);
    // Set before posting, so that an answer, however soon it comes, finds the flag up and clears
    // it.
    subscription.notifying = true;
    std::weak_ptr<bool> alive = alive_;
    // The handler keeps the id and not a reference, as the subscription may end before the
    // consumer answers.
    postNotify(control_.loop(), *subscription.consumer, std::move(body), limits_.notifyTimeout,
               [this, alive, id](bool delivered) {
                   if (!alive.expired()) notified(id, delivered);
               });
}

void EventBroker::notified(uint64_t id, bool delivered) {
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return;
    Subscription& subscription = it->second;
    subscription.notifying = false;
    // Only failures in a row count: with a limit of 3, two failures, a success and another failure
    // leave the count at 1.
    subscription.failuresInARow = delivered ? 0 : subscription.failuresInARow + 1;
    // A consumer that keeps failing loses its subscription, and ended is called as for any other
    // that goes.
    if (subscription.failuresInARow >= limits_.notifyFailures) {
        subscriptions_.erase(it);
        ended();
        return;
    }
    // Later, not within the answer's handler: a consumer that answers at
    // once is not sent to in one long chain.
    std::weak_ptr<bool> alive = alive_;
    // Called after a failure as well as a success, so messages queued meanwhile go out; with an
    // empty queue notify returns at once.
    asio::post(control_.loop(), [this, alive, id] {
        if (!alive.expired()) notify(id);
    });
}

// Describes each topic the broker can publish, nested as its path is written: the element names
// from the outside in make up the topic text. Reached alone is described as no property, matching
// its message without an operation.
std::string EventBroker::topicSetXml() const {
    std::string motion;
    if (motion_.offered()) {
        motion =
            "<tns1:VideoSource><MotionAlarm wstop:topic=\"true\">" +
            description(true, "VideoSourceToken", "tt:ReferenceToken", {{"State", "xs:boolean"}}) +
            "</MotionAlarm></tns1:VideoSource><tns1:RuleEngine><CellMotionDetector><Motion "
            "wstop:topic=\"true\">" +
            description(true,
                        {{"VideoSourceConfigurationToken", "tt:ReferenceToken"},
                         {"VideoAnalyticsConfigurationToken", "tt:ReferenceToken"},
                         {"Rule", "xs:string"}},
                        {{"IsMotion", "xs:boolean"}}) +
            "</Motion></CellMotionDetector></tns1:RuleEngine>";
    }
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
           "</vzcam:ControlLock></tns1:PTZController>" + motion + "</wstop:TopicSet>";
}

}  // namespace vzcamd::onvif
