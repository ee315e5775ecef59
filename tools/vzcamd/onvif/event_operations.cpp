// The event service (ver10 events, WS-BaseNotification): the topic set,
// pull-point subscriptions and their messages, and subscriptions of a
// consumer's address, which is sent Notify requests. A consumer must be at
// an address --watch-from admits: vzcamd sends nothing to where it would
// not answer from.

#include "vzcamd/onvif/event_broker.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/ptz_spaces.h"
#include "vzcamd/onvif/ws_username_token.h"

namespace vzcamd::onvif {

namespace {

// A termination time as WS-BaseNotification takes it: a duration from now
// or a time; none when it is neither or lies in the past.
std::optional<std::chrono::seconds> lifetimeOf(const XmlElement& element,
                                               std::chrono::seconds absent) {
    // Only a missing element counts as absent and yields the default. An element that is present
    // but unreadable yields none, which the callers turn into a fault, so a client is never
    // quietly given a lifetime it did not ask for.
    if (!element) return absent;
    const std::string text = element.text();
    // The first letter decides between the two forms. A negative duration such as "-PT5S" begins
    // with a minus sign and so is tried as a date and time instead.
    if (text.starts_with("P")) {
        const std::optional<int64_t> ms = parseDurationMs(text);
        if (!ms || *ms <= 0) return std::nullopt;
        // Rounds up to whole seconds, so that a short but positive duration does not become zero:
        // 1 ms gives 1000 / 1000 = 1 s, and 1500 ms gives 2499 / 1000 = 2 s.
        return std::chrono::seconds((*ms + 999) / 1000);
    }
    std::chrono::system_clock::time_point at;
    if (!parseDateTime(text, at)) return std::nullopt;
    // The cast drops the fraction, so a time less than a full second ahead leaves 0 and is refused
    // below like one that has passed. Here 900 ms is too short, while the duration form would
    // round it up to 1 s.
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(at - std::chrono::system_clock::now());
    if (left.count() <= 0) return std::nullopt;
    return left;
}

// The request's topic filter; faulted when it is not understood.
std::optional<TopicFilter> filterOf(const CallPtr& call) {
    std::string subcode, why;
    std::optional<TopicFilter> filter =
        TopicFilter::fromFilter(call->operation().childNamed("Filter"), subcode, why);
    // The fault is the answer to the call. A caller that gets none back must return without
    // answering again; brokerOf and subscriptionOf follow the same rule.
    if (!filter) call->fault(senderFault({"ter:InvalidArgVal", subcode}, why));
    return filter;
}

// Null means that the context has no event service and that the call has already been faulted, so
// every handler asks for the broker first and simply returns on null.
EventBroker* brokerOf(const CallPtr& call) {
    if (call->context.events == nullptr) {
        call->fault(
            receiverFault({"ter:ActionNotSupported", "ter:NoSuchService"}, "no event service"));
    }
    return call->context.events;
}

// The subscription a request is for, from the address it was posted to;
// faulted when there is none.
std::optional<uint64_t> subscriptionOf(const CallPtr& call, EventBroker& broker) {
    const std::optional<uint64_t> id = subscriptionFromPath(call->path());
    // A path that holds no id and an id the broker does not know get the same fault. The id is
    // dereferenced only after the first test has found one.
    if (!id || !broker.exists(*id)) {
        call->fault(senderFault(
            {"ter:InvalidArgVal", "ter:ResourceUnknown"},
            "no subscription at " + call->path() + " (it has expired, was ended, or never was)"));
        return std::nullopt;
    }
    return id;
}

// Needs no subscription. The topic set is asked of the broker for each request, since what it
// offers depends on whether there are live frames to find motion in. The dialects listed tell
// clients how they may write their filters, so they have to agree with what TopicFilter accepts.
void getEventProperties(const CallPtr& call) {
    if (!brokerOf(call)) return;
    call->answer(
        std::string("<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>"
                    "http://www.onvif.org/onvif/ver10/topics/topicns.xml"
                    "</tev:TopicNamespaceLocation><wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>") +
        brokerOf(call)->topicSetXml() +
        "<wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
        "</wsnt:TopicExpressionDialect><wsnt:TopicExpressionDialect>"
        "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete</wsnt:TopicExpressionDialect>"
        "<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/"
        "ItemFilter</tev:MessageContentFilterDialect><tev:MessageContentSchemaLocation>"
        "http://www.onvif.org/onvif/ver10/schema/onvif.xsd</tev:MessageContentSchemaLocation>"
        "</tev:GetEventPropertiesResponse>");
}

// Filter and lifetime are both checked before the broker is asked for a subscription, so a refused
// request takes up none of the limited places.
void createPullPointSubscription(const CallPtr& call) {
    EventBroker* broker = brokerOf(call);
    if (!broker) return;
    std::optional<TopicFilter> filter = filterOf(call);
    if (!filter) return;
    const std::optional<std::chrono::seconds> lifetime = lifetimeOf(
        call->operation().childNamed("InitialTerminationTime"), broker->limits().defaultLifetime);
    if (!lifetime) {
        return call->fault(
            invalidArgument("ter:InvalidArgVal",
                            "InitialTerminationTime is neither a duration nor a time to come"));
    }
    // No consumer is passed, and that makes this a pull point.
    const std::optional<uint64_t> id = broker->subscribe(*lifetime, std::move(*filter));
    // A receiver fault, unlike those above: the request was in order, and the same one may succeed
    // once another subscription has ended.
    if (!id) {
        return call->fault(receiverFault(
            {"ter:Action"}, "too many subscriptions: " +
                                std::to_string(broker->limits().subscriptions) + " at once"));
    }
    // The termination time is read back from the broker instead of being worked out from the
    // request, because the broker bounds lifetimes: with the default limits, a client asking for
    // PT2H is held to 3600 s and has to learn that to renew in time.
    call->answer(
        "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference>"
        "<wsa:Address>http://" +
        xmlEscape(call->httpAuthority()) + subscriptionPath(*id) +
        "</wsa:Address></tev:SubscriptionReference><wsnt:CurrentTime>" +
        timeText(std::chrono::system_clock::now()) + "</wsnt:CurrentTime><wsnt:TerminationTime>" +
        timeText(broker->terminationOf(*id)) +
        "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>");
}

void subscribe(const CallPtr& call) {
    EventBroker* broker = brokerOf(call);
    if (!broker) return;
    const std::string address =
        call->operation().childNamed("ConsumerReference").childNamed("Address").text();
    std::string why;
    const std::optional<NotifyConsumer> consumer = parseConsumerAddress(address, why);
    if (!consumer) {
        return call->fault(senderFault({"ter:InvalidArgVal", "wsnt:SubscribeCreationFailedFault"},
                                       why + ": \"" + address + "\""));
    }
    // Checked before anything is subscribed, against the same address filter that governs who is
    // served. Without it a client could have Notify requests sent to hosts outside that range.
    if (!filterAdmits(call->context.control.access().watchFrom(), consumer->endpoint.address())) {
        return call->fault(senderFault({"ter:InvalidArgVal", "wsnt:SubscribeCreationFailedFault"},
                                       "the consumer's address " +
                                           consumer->endpoint.address().to_string() +
                                           " is outside those vzcamd serves (--watch-from)"));
    }
    std::optional<TopicFilter> filter = filterOf(call);
    if (!filter) return;
    const std::optional<std::chrono::seconds> lifetime = lifetimeOf(
        call->operation().childNamed("InitialTerminationTime"), broker->limits().defaultLifetime);
    if (!lifetime) {
        return call->fault(
            invalidArgument("ter:InvalidArgVal",
                            "InitialTerminationTime is neither a duration nor a time to come"));
    }
    const std::optional<uint64_t> id = broker->subscribe(*lifetime, std::move(*filter), consumer);
    if (!id) {
        return call->fault(receiverFault(
            {"ter:Action", "wsnt:SubscribeCreationFailedFault"},
            "too many subscriptions: " + std::to_string(broker->limits().subscriptions) +
                " at once"));
    }
    // The false selects the subscription manager's form of the path. The client posts Renew and
    // Unsubscribe there, while the messages go to the consumer's own address.
    call->answer("<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>http://" +
                 xmlEscape(call->httpAuthority()) + subscriptionPath(*id, false) +
                 "</wsa:Address></wsnt:SubscriptionReference><wsnt:CurrentTime>" +
                 timeText(std::chrono::system_clock::now()) + "</wsnt:CurrentTime>" +
                 "<wsnt:TerminationTime>" + timeText(broker->terminationOf(*id)) +
                 "</wsnt:TerminationTime></wsnt:SubscribeResponse>");
}

void pullMessages(const CallPtr& call) {
    EventBroker* broker = brokerOf(call);
    if (!broker) return;
    const std::optional<uint64_t> id = subscriptionOf(call, *broker);
    if (!id) return;
    // A consumer's subscription is known to the broker too, so subscriptionOf lets it through; it
    // has to be turned away here because its queue is emptied by Notify.
    if (!broker->isPullPoint(*id)) {
        return call->fault(senderFault({"ter:InvalidArgVal", "ter:ResourceUnknown"},
                                       "the subscription at " + call->path() +
                                           " sends its messages to its consumer; it is no pull "
                                           "point"));
    }
    const std::optional<int64_t> wait =
        parseDurationMs(call->operation().childNamed("Timeout").text());
    const std::optional<double> limit =
        parseXmlNumber(call->operation().childNamed("MessageLimit").text());
    // Both values are required. A Timeout of zero passes, but a MessageLimit below 1 is refused,
    // as such a pull could never deliver anything. A fraction above 1 is cut down by the cast: 2.7
    // becomes 2.
    if (!wait || !limit || *limit < 1) {
        return call->fault(invalidArgument("ter:InvalidArgVal",
                                           "PullMessages needs a Timeout and a MessageLimit"));
    }
    // The answer may come long after this handler has returned, when a message arrives or the wait
    // runs out. The lambda therefore holds its own copy of the call pointer, not the reference.
    broker->pull(*id, std::chrono::milliseconds(*wait), static_cast<size_t>(*limit),
                 [call](std::vector<EventMessage> messages,
                        std::chrono::system_clock::time_point termination) {
                     // Taken when the answer is written, not when the request came in, so after a
                     // wait it is still the present time for the client to compare with the
                     // termination time.
                     std::string body = "<tev:PullMessagesResponse><tev:CurrentTime>" +
                                        timeText(std::chrono::system_clock::now()) +
                                        "</tev:CurrentTime><tev:TerminationTime>" +
                                        timeText(termination) + "</tev:TerminationTime>";
                     for (const EventMessage& m : messages) body += notificationXml(m);
                     call->answer(body + "</tev:PullMessagesResponse>");
                 });
}

// Serves pull points and consumers' subscriptions alike, as do unsubscribe and
// setSynchronizationPoint: none of them asks which kind it has. A request without a
// TerminationTime asks for the default lifetime, even if the subscription was first given a longer
// one.
void renew(const CallPtr& call) {
    EventBroker* broker = brokerOf(call);
    if (!broker) return;
    const std::optional<uint64_t> id = subscriptionOf(call, *broker);
    if (!id) return;
    const std::optional<std::chrono::seconds> lifetime = lifetimeOf(
        call->operation().childNamed("TerminationTime"), broker->limits().defaultLifetime);
    if (!lifetime) {
        return call->fault(invalidArgument(
            "ter:InvalidArgVal", "TerminationTime is neither a duration nor a time to come"));
    }
    broker->renew(*id, *lifetime);
    // WS-BaseNotification puts TerminationTime before CurrentTime in this response, the reverse of
    // the order in the two subscribe responses.
    call->answer(
        "<wsnt:RenewResponse><wsnt:TerminationTime>" + timeText(broker->terminationOf(*id)) +
        "</wsnt:TerminationTime><wsnt:CurrentTime>" + timeText(std::chrono::system_clock::now()) +
        "</wsnt:CurrentTime></wsnt:RenewResponse>");
}

void unsubscribe(const CallPtr& call) {
    EventBroker* broker = brokerOf(call);
    if (!broker) return;
    const std::optional<uint64_t> id = subscriptionOf(call, *broker);
    if (!id) return;
    broker->unsubscribe(*id);
    call->answer("<wsnt:UnsubscribeResponse/>");
}

void setSynchronizationPoint(const CallPtr& call) {
    EventBroker* broker = brokerOf(call);
    if (!broker) return;
    const std::optional<uint64_t> id = subscriptionOf(call, *broker);
    if (!id) return;
    // The states are only queued here; they reach the client through the subscription's usual way
    // of delivery, not in this response.
    broker->synchronize(*id);
    call->answer("<tev:SetSynchronizationPointResponse/>");
}

// An operation is known by its namespace together with its name, so Renew and Unsubscribe stand
// under the WS-BaseNotification namespace even when used on a pull point. All of them ask for the
// read right alone, including those that create or end subscriptions.
constexpr OnvifOperation EVENT_OPERATIONS[] = {
    {EVENTS_WSDL_NS, "GetEventProperties", Right::read, getEventProperties},
    {EVENTS_WSDL_NS, "CreatePullPointSubscription", Right::read, createPullPointSubscription},
    {EVENTS_WSDL_NS, "PullMessages", Right::read, pullMessages},
    {EVENTS_WSDL_NS, "SetSynchronizationPoint", Right::read, setSynchronizationPoint},
    {WSNT_NS, "Subscribe", Right::read, subscribe},
    {WSNT_NS, "Renew", Right::read, renew},
    {WSNT_NS, "Unsubscribe", Right::read, unsubscribe},
};

}  // namespace

std::span<const OnvifOperation> eventOperations() {
    // The span owns nothing, but the table has static storage, so it stays valid for as long as
    // the program runs.
    return EVENT_OPERATIONS;
}

}  // namespace vzcamd::onvif
