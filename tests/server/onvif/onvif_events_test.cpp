// The event service's subscriptions on the simulated camera: the topic set,
// the properties at a synchronization point, a move begun and ended, a
// preset reached and the control lock as messages, the bounds of the
// subscriptions, topic filters, and Notify sent to a consumer listening on
// a real socket here. Every answer, and every Notify, is validated against
// ONVIF's schemas.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/eventually.h"

namespace {

using namespace onvif_test;

// Drives the event service through its two ways of delivery: pull points, which a client empties
// with PullMessages, and subscriptions whose messages are posted to an address. Events are caused
// by moving the simulated camera through PTZ requests and by taking and releasing the control lock
// on the harness's loop. The path cut from the creating answer is what later requests are posted
// to, whether to pull, renew or unsubscribe. For posted messages a small HTTP server on a thread
// of its own records what arrives and plays a consumer that answers, fails or stays silent.
constexpr const char* EVENTS = "http://www.onvif.org/ver10/events/wsdl";
constexpr const char* WSNT = "http://docs.oasis-open.org/wsn/b-2";
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";

std::string asViewer(const char* ns, const char* operation, const std::string& content = "") {
    return OnvifHarness::envelope(ns, operation, content, "viewer", VIEWER_PASSWORD);
}

// Moves and presets are posted as the operator, while the event requests go out as the viewer. The
// profile token is put in front, so content holds only what follows it.
std::string asOperator(const char* operation, const std::string& content) {
    return OnvifHarness::envelope(PTZ, operation, "<ProfileToken>prof0</ProfileToken>" + content,
                                  "op", OPERATOR_PASSWORD);
}

// Posts and checks the answer against the schemas.
vzcamd::http::HttpResponse valid(OnvifHarness& harness, const std::string& path,
                                 const std::string& body) {
    // A schema error is recorded without ending the test, and the answer is handed back so that
    // the caller can still judge its status and text.
    auto answer = harness.postTo(path, body);
    EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    return answer;
}

// The pull point's path from a CreatePullPointSubscription answer.
std::string pullPoint(OnvifHarness& harness, const std::string& lifetime = "") {
    // With no lifetime given the element is left out altogether, which leaves the termination time
    // to the service.
    const auto created = valid(harness, "/onvif/event_service",
                               asViewer(EVENTS, "CreatePullPointSubscription",
                                        lifetime.empty() ? ""
                                                         : "<InitialTerminationTime>" + lifetime +
                                                               "</InitialTerminationTime>"));
    EXPECT_EQ(created.status, 200u) << created.body;
    // Searching for the whole address also checks the host and port the service names itself by.
    const size_t at = created.body.find("http://127.0.0.1:8080/onvif/pullpoint/");
    if (at == std::string::npos) return "";
    const size_t start = at + std::string("http://127.0.0.1:8080").size();
    return created.body.substr(start, created.body.find('<', start) - start);
}

// PT0S asks for what is queued at this moment, the default waits up to two seconds for a first
// message. Messages returned once are not returned again, so a test that needs them later must
// keep the text.
std::string pull(OnvifHarness& harness, const std::string& path, const char* timeout = "PT2S",
                 int limit = 100) {
    const auto answer =
        valid(harness, path,
              asViewer(EVENTS, "PullMessages",
                       std::string("<Timeout>") + timeout + "</Timeout><MessageLimit>" +
                           std::to_string(limit) + "</MessageLimit>"));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.body;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Pulls, bounded in count, until a message holds the text; what was pulled.
bool pullsUntil(OnvifHarness& harness, const std::string& path, const std::string& text,
                std::string& seen) {
    // At two seconds a pull this gives up after about 40 s. At least one pull is made even if the
    // text is already in seen, and the whole of seen is searched, so a caller waiting for a
    // repeated value must clear it first or the old message will satisfy it.
    for (int i = 0; i < 20; ++i) {
        seen += pull(harness, path);
        if (seen.find(text) != std::string::npos) return true;
    }
    return false;
}

// A Notify consumer on 127.0.0.1: each request read whole (its head and
// Content-Length body) and answered with the status given; with 0 the
// connection is closed unanswered, with -1 held open unanswered.
class Consumer {
  public:
    explicit Consumer(int status = 200) : status_(status) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces leave the port 0, which lets the kernel choose a free one; getsockname then
        // reads back which it was, for address() to give out.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the listening socket at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~Consumer() {
        // The thread sees the flag after a wait of at most about 50 ms in readable(). It is joined
        // before any descriptor is closed, so it can't poll or accept on a closed one, and held_
        // can then be read without the mutex.
        stopping_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/notify"; }
    // Waits, bounded, for the nth request (from 1); its head and body.
    std::string request(size_t n, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
        // The wait may have ended by its limit, so the size is looked at again; a request that
        // never came is given as "". Since n counts from 1, 0 must not be passed.
        return requests_.size() >= n ? requests_[n - 1] : "";
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

  private:
    // The short wait bounds how long the loops go without looking at stopping_. A timeout and a
    // failed poll both count as not readable; a closed connection counts as readable, and the read
    // that follows then returns 0.
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) == 1;
    }
    // Takes one connection at a time and reads one request from it. Whatever was read is recorded,
    // even if the sender closed early or the deadline passed, so a test sees a cut-off request
    // rather than none.
    void serve() {
        while (!stopping_) {
            if (!readable(listener_)) continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            std::string text;
            // Stands for a length not yet known: no text is as long as npos, so reading goes on
            // until the head is complete.
            size_t want = std::string::npos;
            // Bounds the whole request, not the single read, so a sender trickling bytes can't
            // hold the thread for longer.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                const size_t head = text.find("\r\n\r\n");
                if (head != std::string::npos && want == std::string::npos) {
                    const size_t at = text.find("Content-Length: ");
                    // With the blank line at 120 and a Content-Length of 300 the request is whole
                    // at 120 + 4 + 300 = 424 bytes. The 16 is the length of the header's name with
                    // colon and space, and stoul stops at the line's end. A missing header gives
                    // npos, which is not below head, and so a body of 0 bytes.
                    want = head + 4 + (at < head ? std::stoul(text.substr(at + 16)) : 0);
                }
                if (text.size() >= want) break;
                if (!readable(connection)) continue;
                char buffer[4096];
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                text.append(buffer, static_cast<size_t>(n));
            }
            // The connection is kept in held_ and passes by the close below, so the sender sees
            // neither an answer nor an end until the destructor closes it.
            if (status_ < 0) {
                std::lock_guard lock(mutex_);
                held_.push_back(connection);
                requests_.push_back(text);
                arrived_.notify_all();
                continue;
            }
            // Status 0 skips the answer and goes straight to the close. Otherwise the zero
            // Content-Length tells the sender that the answer is complete.
            if (status_ != 0) {
                const std::string answer =
                    "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\n\r\n";
                EXPECT_EQ(::write(connection, answer.data(), answer.size()),
                          static_cast<ssize_t>(answer.size()));
            }
            ::close(connection);
            // Recorded only after the answer is written and the connection closed, so once
            // request(n) returns, the nth sender has had its reply.
            std::lock_guard lock(mutex_);
            requests_.push_back(text);
            arrived_.notify_all();
        }
    }

    int status_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it while serve() reads it without the mutex.
    std::atomic<bool> stopping_{false};
    // Guards requests_, which the serving thread fills while the test's thread reads it.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

// The prefixes tns1 and vzcam are bound on the element itself because the expression is text
// holding qualified names, which are resolved by the declarations in scope there. A prefix not
// bound here, such as nowhere, is therefore unknown to the service.
std::string topicFilter(
    const std::string& expression,
    const char* dialect = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet") {
    return std::string("<Filter><wsnt:TopicExpression xmlns:wsnt=\"") + WSNT +
           "\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:vzcam=\"urn:vzcam:topics\" "
           "Dialect=\"" +
           dialect + "\">" + expression + "</wsnt:TopicExpression></Filter>";
}

// The filter follows the consumer's address as the schema orders them; an InitialTerminationTime
// has to be appended after both.
std::string subscribeBody(const std::string& address, const std::string& filter = "") {
    return std::string(
               "<ConsumerReference><wsa:Address "
               "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">") +
           address + "</wsa:Address></ConsumerReference>" + filter;
}

// The subscription manager's path from a SubscribeResponse.
std::string managerPath(const std::string& answer) {
    // The same cut as for a pull point's path, but only an address under /onvif/subscription/ is
    // accepted; "" if there is none.
    const std::string base = "http://127.0.0.1:8080";
    const size_t at = answer.find(base + "/onvif/subscription/");
    if (at == std::string::npos) return "";
    const size_t start = at + base.size();
    return answer.substr(start, answer.find('<', start) - start);
}

TEST(OnvifEvents, CapabilitiesAndTopicSetAreListedAndValid) {
    OnvifHarness harness;
    // Asked without credentials, whereas the event properties below are asked for as a viewer.
    const auto capabilities = valid(harness, "/onvif/event_service",
                                    OnvifHarness::envelope(EVENTS, "GetServiceCapabilities", ""));
    EXPECT_NE(capabilities.body.find("WSPullPointSupport=\"true\""), std::string::npos);
    const auto properties =
        valid(harness, "/onvif/event_service", asViewer(EVENTS, "GetEventProperties"));
    // The whole start tag is sought, so each must be marked as a topic and not merely be a node of
    // the tree; the device's own topics carry the vzcam prefix.
    for (const char* topic :
         {"<vzcam:CameraLink wstop:topic=\"true\">", "<MoveStatus wstop:topic=\"true\">",
          "<Reached wstop:topic=\"true\">", "<vzcam:ControlLock wstop:topic=\"true\">"}) {
        EXPECT_NE(properties.body.find(topic), std::string::npos) << topic;
    }
    const auto all =
        valid(harness, "/onvif/device_service",
              OnvifHarness::envelope("http://www.onvif.org/ver10/device/wsdl", "GetCapabilities",
                                     "<Category>Events</Category>"));
    EXPECT_NE(all.body.find("<tt:XAddr>http://127.0.0.1:8080/onvif/event_service</tt:XAddr>"),
              std::string::npos)
        << all.body;
    const auto services =
        valid(harness, "/onvif/device_service",
              OnvifHarness::envelope("http://www.onvif.org/ver10/device/wsdl", "GetServices",
                                     "<IncludeCapability>true</IncludeCapability>"));
    EXPECT_NE(services.body.find(EVENTS), std::string::npos);
}

TEST(OnvifEvents, SynchronizationPointMovesPresetsAndTheLock) {
    OnvifHarness harness;
    const std::string path = pullPoint(harness);
    ASSERT_FALSE(path.empty());
    // A new pull point starts empty: the current state is not sent until it is asked for.
    EXPECT_EQ(count(pull(harness, path, "PT0S"), "<wsnt:NotificationMessage>"), 0u);

    valid(harness, path, asViewer(EVENTS, "SetSynchronizationPoint"));
    const std::string initial = pull(harness, path, "PT0S");
    // The three are the camera link, the move status and the control lock. A preset being reached
    // is an event without a lasting state, so it isn't among them.
    EXPECT_EQ(count(initial, "PropertyOperation=\"Initialized\""), 3u) << initial;
    EXPECT_NE(initial.find("<tt:SimpleItem Name=\"Connected\" Value=\"true\"/>"),
              std::string::npos);

    // A move: begun, then ended. To a corner, so that it lasts long enough
    // for the readings, from which the move's state is told, to see it
    // under way however late they come (a sanitizer build's are).
    ASSERT_EQ(harness
                  .post(asOperator("AbsoluteMove",
                                   "<Position><tt:PanTilt x=\"-1\" y=\"-1\"/></Position>"))
                  .status,
              200u);
    // The messages of the synchronization point went into initial, so a value found in seen was
    // reported after the move was requested.
    std::string seen;
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"MOVING\"", seen)) << seen;
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"IDLE\"", seen)) << seen;

    // A preset stored here, the camera sent away, the preset recalled.
    ASSERT_EQ(harness.post(asOperator("SetPreset", "<PresetName>door</PresetName>")).status, 200u);
    // Leaves the stored position, so that recalling the preset has a way to go.
    ASSERT_EQ(harness.post(asOperator("GotoHomePosition", "")).status, 200u);
    // Without this the IDLE of the first move would end the wait before the camera had come home.
    seen.clear();
    ASSERT_TRUE(pullsUntil(harness, path, "Name=\"PanTilt\" Value=\"IDLE\"", seen)) << seen;
    // Token 1 is what the first preset stored on this harness is expected to get.
    ASSERT_EQ(harness.post(asOperator("GotoPreset", "<PresetToken>1</PresetToken>")).status, 200u);
    seen.clear();
    EXPECT_TRUE(pullsUntil(harness, path, "tns1:PTZController/PTZPresets/Reached", seen)) << seen;
    EXPECT_NE(seen.find("<tt:SimpleItem Name=\"PresetToken\" Value=\"1\"/>"), std::string::npos);

    // The lock, taken and released by another front end's client.
    harness.onLoop([&] { harness.claim().take(9999); });
    harness.onLoop([&] { harness.claim().release(9999); });
    seen.clear();
    // The release is waited for because it comes second: once it is in seen, the message of the
    // lock being taken must be there as well.
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"Held\" Value=\"false\"", seen)) << seen;
    EXPECT_NE(seen.find("Name=\"Held\" Value=\"true\""), std::string::npos) << seen;
}

TEST(OnvifEvents, SubscriptionsAreBounded) {
    OnvifHarness harness;
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) paths.push_back(pullPoint(harness));
    // The seventeenth subscription while sixteen are alive; it must be turned away rather than
    // push out an older one.
    const auto refused =
        harness.postTo("/onvif/event_service", asViewer(EVENTS, "CreatePullPointSubscription"));
    EXPECT_EQ(answerName(refused.body), "Fault ter:Action") << refused.body;

    // The queue keeps the latest 64.
    for (int i = 0; i < 50; ++i) {
        // Fifty rounds of taking and releasing make 100 messages, of which the queue drops the
        // oldest 36.
        harness.onLoop([&] { harness.claim().take(9999); });
        harness.onLoop([&] { harness.claim().release(9999); });
    }
    // The limit of 100 is above the queue's 64, so the count shows the queue's bound and not the
    // request's. The second pull shows that the first one emptied it.
    EXPECT_EQ(count(pull(harness, paths[0], "PT0S", 100), "<wsnt:NotificationMessage>"), 64u);
    EXPECT_EQ(count(pull(harness, paths[0], "PT0S", 100), "<wsnt:NotificationMessage>"), 0u);

    // Renewed, ended, and then gone.
    const auto renewed = valid(harness, paths[1],
                               asViewer(WSNT, "Renew", "<TerminationTime>PT10M</TerminationTime>"));
    EXPECT_EQ(renewed.status, 200u) << renewed.body;
    valid(harness, paths[1], asViewer(WSNT, "Unsubscribe"));
    const auto gone = harness.postTo(
        paths[1],
        asViewer(EVENTS, "PullMessages", "<Timeout>PT1S</Timeout><MessageLimit>1</MessageLimit>"));
    EXPECT_EQ(answerName(gone.body), "Fault ter:InvalidArgVal ter:ResourceUnknown") << gone.body;
    // Succeeds only because the unsubscribed one has given up its place; sixteen are alive again
    // afterwards.
    const std::string again = pullPoint(harness);
    EXPECT_FALSE(again.empty());

    // A past termination time is refused; a short lifetime runs out.
    const auto past = harness.postTo(
        "/onvif/event_service",
        asViewer(EVENTS, "CreatePullPointSubscription",
                 "<InitialTerminationTime>2001-01-01T00:00:00Z</InitialTerminationTime>"));
    // All sixteen places are taken here, yet the fault names the argument and not the bound, so
    // the time has to be judged before the number of subscriptions.
    EXPECT_EQ(answerName(past.body), "Fault ter:InvalidArgVal") << past.body;
    valid(harness, paths[2], asViewer(WSNT, "Renew", "<TerminationTime>PT1S</TerminationTime>"));
    // Half a second beyond the renewed lifetime of one second, after which the path must be as
    // unknown as that of an ended subscription.
    std::this_thread::sleep_for(1500ms);
    const auto expired = harness.postTo(
        paths[2],
        asViewer(EVENTS, "PullMessages", "<Timeout>PT0S</Timeout><MessageLimit>1</MessageLimit>"));
    EXPECT_EQ(answerName(expired.body), "Fault ter:InvalidArgVal ter:ResourceUnknown");
}

TEST(OnvifEvents, AWaitingPullIsAnsweredByTheNextMessage) {
    OnvifHarness harness;
    const std::string path = pullPoint(harness);
    // The lock is taken from a second thread because this one is blocked in the pull meanwhile;
    // the delay gives the pull time to be waiting before the message exists.
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        harness.onLoop([&] { harness.claim().take(4242); });
    });
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = pull(harness, path, "PT10S", 10);
    // Joined ahead of the checks, since the thread works on the harness by reference and must have
    // ended before that goes.
    later.join();
    EXPECT_NE(answer.find("Name=\"Held\" Value=\"true\""), std::string::npos) << answer;
    // Well under the ten seconds of the pull's timeout, so it was the message that ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    // Event operations need a user.
    EXPECT_EQ(harness.postTo(path, OnvifHarness::envelope(EVENTS, "PullMessages", "")).status,
              401u);
}

TEST(OnvifEvents, TopicFiltersKeepOutOtherTopics) {
    OnvifHarness harness;
    // What one filter should let through, as the number of properties it covers and whether it
    // hears the two kinds of change made below.
    struct Case {
        const char* expression;
        const char* dialect;
        size_t initialized;  // properties at a synchronization point
        bool lock, move;     // the lock's and the move's messages heard
    };
    const char* CONCRETE = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
    const char* SET = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
    // Spaces around the bar and at the ends are allowed in a set. With //. the whole subtree is
    // meant: lock and move status make 2, while the camera link lies under tns1:Device and stays
    // out. The bare tns1:PTZController names only that node and not its children, so it hears
    // nothing.
    const Case cases[] = {
        {"tns1:PTZController/vzcam:ControlLock", SET, 1, true, false},
        {"tns1:PTZController/vzcam:ControlLock", CONCRETE, 1, true, false},
        {" tns1:PTZController/MoveStatus | tns1:Device/vzcam:CameraLink ", SET, 2, false, true},
        {"tns1:PTZController//.", SET, 2, true, true},
        {"tns1:PTZController", SET, 0, false, false},
        {"tns1:VideoSource/MotionAlarm", SET, 0, false, false},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const auto created = valid(
            harness, "/onvif/event_service",
            asViewer(EVENTS, "CreatePullPointSubscription", topicFilter(c.expression, c.dialect)));
        ASSERT_EQ(created.status, 200u) << c.expression << created.body;
        const size_t at = created.body.find("/onvif/pullpoint/");
        paths.push_back(created.body.substr(at, created.body.find('<', at) - at));
    }
    ASSERT_EQ(
        harness
            .post(asOperator("AbsoluteMove", "<Position><tt:PanTilt x=\"1\" y=\"1\"/></Position>"))
            .status,
        200u);
    harness.onLoop([&] { harness.claim().take(9999); });
    // Whoever hears the moves sees the camera come to rest; the lock's
    // release comes last, so that every filter has had its chance.
    std::string everything = pullPoint(harness);
    std::string seen;
    // The extra pull point has no filter and serves as the clock of the test: once it has heard
    // the end of the move, messages for the filtered ones have been published too.
    ASSERT_TRUE(pullsUntil(harness, everything, "Name=\"PanTilt\" Value=\"IDLE\"", seen)) << seen;
    harness.onLoop([&] { harness.claim().release(9999); });
    ASSERT_TRUE(pullsUntil(harness, everything, "Name=\"Held\" Value=\"false\"", seen)) << seen;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.expression);
        // Nothing more is waited for, since the changes are over; a filter that keeps everything
        // out would otherwise cost the full timeout.
        const std::string heard = pull(harness, paths[i], "PT0S");
        EXPECT_EQ(heard.find("Name=\"Held\" Value=\"false\"") != std::string::npos, c.lock)
            << heard;
        EXPECT_EQ(heard.find("tns1:PTZController/MoveStatus") != std::string::npos, c.move)
            << heard;
        // The link doesn't change during the test, so even the filter that names it must have
        // heard nothing of it so far.
        EXPECT_EQ(heard.find("tns1:Device/vzcam:CameraLink"), std::string::npos) << heard;
        // Asked for only after the changes were pulled and checked, so that the properties counted
        // next are not mixed with them.
        valid(harness, paths[i], asViewer(EVENTS, "SetSynchronizationPoint"));
        EXPECT_EQ(count(pull(harness, paths[i], "PT0S"), "PropertyOperation=\"Initialized\""),
                  c.initialized);
    }

    // What is not understood is refused, naming why.
    struct Refused {
        const char* expression;
        const char* dialect;
        const char* fault;
    };
    // One reason for a row: a dialect nobody knows, a prefix that isn't declared, a bar where only
    // a single concrete topic is allowed, a root topic without a namespace, and // with nothing
    // after it.
    for (const Refused& r :
         {Refused{"tns1:PTZController", "urn:nobody", "wsnt:TopicExpressionDialectUnknownFault"},
          Refused{"nowhere:PTZController", SET, "wsnt:InvalidTopicExpressionFault"},
          Refused{"tns1:A|tns1:B", CONCRETE, "wsnt:InvalidTopicExpressionFault"},
          Refused{"PTZController", SET, "wsnt:InvalidTopicExpressionFault"},
          Refused{"tns1:PTZController//", SET, "wsnt:InvalidTopicExpressionFault"}}) {
        const auto answer = harness.postTo(
            "/onvif/event_service",
            asViewer(EVENTS, "CreatePullPointSubscription", topicFilter(r.expression, r.dialect)));
        EXPECT_EQ(answerName(answer.body), std::string("Fault ter:InvalidArgVal ") + r.fault)
            << r.expression << answer.body;
        EXPECT_EQ(schemaErrors(answer.body), "") << answer.body;
    }
}

TEST(OnvifEvents, SubscribeSendsNotifyToTheConsumerUntilUnsubscribed) {
    OnvifHarness harness;
    Consumer consumer;
    const auto subscribed = valid(
        harness, "/onvif/event_service",
        asViewer(
            WSNT, "Subscribe",
            subscribeBody(consumer.address(), topicFilter("tns1:PTZController/vzcam:ControlLock")) +
                "<InitialTerminationTime>PT1M</InitialTerminationTime>"));
    ASSERT_EQ(answerName(subscribed.body), std::string("{") + WSNT + "}SubscribeResponse")
        << subscribed.body;
    const std::string manager = managerPath(subscribed.body);
    ASSERT_FALSE(manager.empty()) << subscribed.body;

    harness.onLoop([&] { harness.claim().take(9999); });
    const std::string first = consumer.request(1);
    ASSERT_FALSE(first.empty()) << "no Notify";
    EXPECT_TRUE(first.starts_with("POST /notify HTTP/1.1\r\n")) << first;
    // Skips the blank line that ends the head; the 4 is its two line ends.
    const std::string envelope = first.substr(first.find("\r\n\r\n") + 4);
    EXPECT_EQ(answerName(envelope), std::string("{") + WSNT + "}Notify") << envelope;
    EXPECT_EQ(schemaErrors(envelope), "") << envelope;
    EXPECT_NE(envelope.find("Name=\"Held\" Value=\"true\""), std::string::npos) << envelope;
    EXPECT_NE(envelope.find(consumer.address()), std::string::npos) << "wsa:To";

    // The manager: a push subscription is renewed and ended at its path,
    // and is no pull point.
    const auto renewed =
        valid(harness, manager, asViewer(WSNT, "Renew", "<TerminationTime>PT5M</TerminationTime>"));
    EXPECT_EQ(renewed.status, 200u) << renewed.body;
    // The path belongs to a living subscription, but pulling from it is refused as if it were
    // unknown. The release after it must still arrive, which shows that the refused pull didn't
    // end anything.
    const auto pulled = harness.postTo(
        manager,
        asViewer(EVENTS, "PullMessages", "<Timeout>PT0S</Timeout><MessageLimit>1</MessageLimit>"));
    EXPECT_EQ(answerName(pulled.body), "Fault ter:InvalidArgVal ter:ResourceUnknown");
    harness.onLoop([&] { harness.claim().release(9999); });
    EXPECT_NE(consumer.request(2).find("Name=\"Held\" Value=\"false\""), std::string::npos);
    valid(harness, manager, asViewer(WSNT, "Unsubscribe"));
    // Nothing more once ended: a pull point made after it hears the next
    // change, and by then the consumer would have been sent it too.
    const std::string path = pullPoint(harness);
    harness.onLoop([&] { harness.claim().take(9999); });
    std::string seen;
    EXPECT_TRUE(pullsUntil(harness, path, "Name=\"Held\" Value=\"true\"", seen));
    // An empty task on the loop returns only after the work queued there before it has run.
    harness.onLoop([] {});
    EXPECT_EQ(consumer.count(), 2u);
}

TEST(OnvifEvents, ConsumersAreBoundedByAddressAndFailures) {
    HarnessOptions options;
    options.watchFrom = "10.0.0.0/8,127.0.0.2";
    OnvifHarness harness(options);
    struct Case {
        std::string address;
        const char* why;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:9/notify", "--watch-from"},
          Case{"http://camera.example:80/", "IP address"}, Case{"https://10.1.2.3/", "http://"},
          Case{"http://10.1.2.3:99999/", "port"}, Case{"http://[::1/", "unclosed"}}) {
        const auto refused = harness.postTo("/onvif/event_service",
                                            asViewer(WSNT, "Subscribe", subscribeBody(c.address)));
        EXPECT_EQ(answerName(refused.body),
                  "Fault ter:InvalidArgVal wsnt:SubscribeCreationFailedFault")
            << c.address << refused.body;
        EXPECT_NE(refused.body.find(c.why), std::string::npos) << refused.body;
        EXPECT_EQ(schemaErrors(refused.body), "") << refused.body;
    }

    // A consumer that keeps failing, by its status or by its silence past
    // the Notify's timeout, is given up after three Notify.
    for (int status : {500, -1}) {
        SCOPED_TRACE(status);
        HarnessOptions bounded;
        // Short, so that the consumer that never answers fails three times within the test's
        // patience.
        bounded.eventLimits.notifyTimeout = 200ms;
        OnvifHarness open(bounded);
        Consumer failing(status);
        const auto subscribed =
            valid(open, "/onvif/event_service",
                  asViewer(WSNT, "Subscribe",
                           subscribeBody(failing.address(),
                                         topicFilter("tns1:PTZController/vzcam:ControlLock"))));
        const std::string manager = managerPath(subscribed.body);
        ASSERT_FALSE(manager.empty()) << subscribed.body;
        // Taking, releasing and taking again makes each round a real change of the lock. Waiting
        // for the request before the next round keeps the messages in three separate Notify.
        for (size_t i = 1; i <= 3; ++i) {
            open.onLoop([&] {
                if (i % 2 == 1) {
                    open.claim().take(9999);
                } else {
                    open.claim().release(9999);
                }
            });
            EXPECT_FALSE(failing.request(i).empty()) << "Notify " << i;
        }
        // Polled because the third failure is known only after the request has arrived, for the
        // silent consumer once its timeout has run out.
        EXPECT_TRUE(vz::test_support::eventually([&] {
            // While the subscription lives this extends it by a minute each time, so when it is
            // gone it was given up and had not simply expired.
            const auto gone = open.postTo(
                manager, asViewer(WSNT, "Renew", "<TerminationTime>PT1M</TerminationTime>"));
            return answerName(gone.body) == "Fault ter:InvalidArgVal ter:ResourceUnknown";
        }));
    }
}

}  // namespace
