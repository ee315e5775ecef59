/*
 * Builds the camera, access policy, control, tours and service on the test's thread, then starts a
 * single thread that runs the event loop they share. After that, requests and readings are posted
 * to the loop, and the test blocks on a future for at most 30 s, so a stuck service fails the test
 * instead of hanging it. Teardown empties the loop and joins the thread before the camera is
 * stopped. The static functions write signed SOAP requests without needing a harness, and
 * answerName() boils an answer down to one string that tests compare.
 */
#include "tests/server/onvif/onvif_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <asio/post.hpp>
#include <ctime>
#include <fstream>
#include <future>

#include "vzcamd/hashes.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/xml_document.h"

namespace onvif_test {

using namespace vzcamd;

OnvifHarness::OnvifHarness(HarnessOptions options) {
    // The variable holds for the whole process, so it is set before the camera and the tours' path
    // are made, and a harness built later redirects it.
    profileDir_ = options.profileDir.empty() ? profile_.path().string() : options.profileDir;
    ::setenv("VZCAM_PROFILE_DIR", profileDir_.c_str(), 1);
    if (options.withUsers) {
        users_.add({"admin", ADMIN_PASSWORD, UserLevel::administrator});
        users_.add({"op", OPERATOR_PASSWORD, UserLevel::operator_});
        users_.add({"viewer", VIEWER_PASSWORD, UserLevel::user});
    }
    // The file lists the same three users as users_, and the two must agree. Otherwise usersFile_
    // stays empty, which below leaves the service without a file or a list to change.
    if (options.withUsers && options.usersFile) {
        usersFile_ = profileDir_ + "/users";
        std::ofstream out(usersFile_);
        out << "# kept by the test\nadmin " << ADMIN_PASSWORD << " Administrator\nop "
            << OPERATOR_PASSWORD << " Operator\nviewer " << VIEWER_PASSWORD << " User\n";
        // Closing flushes the text, so the file is complete before the service learns its path.
        out.close();
        ::chmod(usersFile_.c_str(), 0600);
    }
    CameraConfig config;
    config.cameraName = "sim";
    camera_ = std::make_unique<CameraAccess>(loop_, config);
    // A constructor cannot hold gtest's fatal ASSERT macros, so a failed start is recorded and
    // construction goes on.
    EXPECT_TRUE(camera_->start());
    watcher_ = camera_->watch();
    AddressFilter controlFrom;
    std::string error;
    if (!options.controlFrom.empty()) {
        EXPECT_TRUE(parseAddressFilter(options.controlFrom, controlFrom, error)) << error;
    }
    AddressFilter watchFrom;
    if (!options.watchFrom.empty()) {
        EXPECT_TRUE(parseAddressFilter(options.watchFrom, watchFrom, error)) << error;
    }
    // Both filters have the same type, so swapping them would still compile: watching comes first,
    // control second.
    access_ = std::make_unique<AccessPolicy>(watchFrom, controlFrom, users_);
    control_ = std::make_unique<CameraControl>(loop_, *camera_, claim_, *access_);
    tours_ = std::make_unique<PresetTours>(*control_, presetToursPath());
    std::string toursError;
    EXPECT_TRUE(tours_->load(toursError)) << toursError;
    onvif::OnvifSettings settings;
    // No RTSP server is started here; the base is only text for stream answers. Left unset,
    // GetStreamUri answers with a NoStream fault.
    if (options.withRtsp) settings.rtspBase = [] { return std::string("rtsp://127.0.0.1:8554"); };
    if (!usersFile_.empty()) {
        settings.usersFile = usersFile_;
        settings.users = &users_;
    }
    settings.logFile = options.logFile;
    settings.restart = options.restart;
    settings.encoder = options.encoder;
    settings.tours = tours_.get();
    settings.eventLimits = options.eventLimits;
    if (options.motion) {
        frames_ = std::make_unique<video::CaptureFrameSource>(loop_, *camera_,
                                                              video::FrameSourceSettings{});
        // The service keeps this raw pointer inside its two callbacks, so frames_ has to outlive
        // service_.
        video::FrameSource* frames = frames_.get();
        settings.motion.frames = {[frames](std::function<void(const video::VideoFrame&)> consumer) {
                                      return frames->addViewer(std::move(consumer));
                                  },
                                  [frames](uint64_t id) { frames->removeViewer(id); }};
        settings.motion.sensitivity = options.motionSensitivity;
    }
    // No socket is opened; the endpoint matches the Host header that post() sends.
    service_ = std::make_unique<onvif::OnvifService>(
        *control_, settings, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 8080));
    // Started last, so no handler runs while members are still being built. work_ keeps run() from
    // returning when the loop is idle.
    thread_ = std::thread([this] { loop_.run(); });
}

OnvifHarness::~OnvifHarness() {
    // The capture ticks while the motion events take its frames, and the
    // loop would never run out of work.
    if (frames_) {
        onLoop([this] {
            // The service goes first because its callbacks point into frames_.
            service_.reset();
            frames_.reset();
        });
    }
    // Without the guard run() returns once the remaining handlers are done, and the join ensures
    // none of them is still using the camera when it stops.
    asio::post(loop_, [this] { work_.reset(); });
    thread_.join();
    camera_->stop();
}

// Must not be called from the loop's own thread: the posted handler could not run while the caller
// blocks, and the wait would time out.
void OnvifHarness::onLoop(std::function<void()> f) {
    std::promise<void> done;
    asio::post(loop_, [&] {
        f();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

http::HttpResponse OnvifHarness::post(const std::string& body, const std::string& method,
                                      http::HeaderList headers, const std::string& path) {
    // Shared with the callback, since the answer may come after the handler has returned or even
    // after the wait below has given up.
    auto answer = std::make_shared<std::promise<http::HttpResponse>>();
    auto future = answer->get_future();
    asio::post(loop_, [this, body, method, answer, path, headers = std::move(headers)] {
        http::HttpRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.peer = asio::ip::make_address("127.0.0.1");
        request.headers.emplace_back("Host", "127.0.0.1:8080");
        for (const auto& header : headers) request.headers.push_back(header);
        service_->handle(request, [answer](http::HttpResponse r) { answer->set_value(r); });
    });
    if (future.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 30 s";
        return {};
    }
    return future.get();
}

uint64_t OnvifHarness::framesDelivered() {
    uint64_t n = 0;
    onLoop([&] { n = frames_ ? frames_->framesDelivered() : 0; });
    return n;
}

CameraStatus OnvifHarness::status() {
    CameraStatus s;
    onLoop([&] { s = control_->status(); });
    return s;
}

CameraStatus OnvifHarness::freshStatus() {
    std::promise<CameraStatus> read;
    // The promise is filled by the refresh's callback, not by the posted handler, so the wait
    // covers the reading itself.
    asio::post(loop_,
               [&] { camera_->refreshThen(nullptr, [&] { read.set_value(control_->status()); }); });
    auto future = read.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
}

std::string OnvifHarness::nowText(std::chrono::seconds offset) {
    const std::time_t now = std::time(nullptr) + offset.count();
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
    return text;
}

// The digest is Base64(SHA-1(nonce + created + password)) over the raw nonce, while the Nonce
// element carries it in Base64: "abc" is hashed as it is but sent as "YWJj".
std::string OnvifHarness::usernameToken(const std::string& user, const std::string& password,
                                        const std::string& nonce, const std::string& created) {
    const std::string digest =
        base64Encode(digestBytes(HashKind::sha1, nonce + created + password));
    return std::string("<wsse:Security xmlns:wsse=\"") + onvif::WSSE_NS + "\" xmlns:wsu=\"" +
           onvif::WSU_NS + "\"><wsse:UsernameToken><wsse:Username>" + user +
           "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           digest + "</wsse:Password><wsse:Nonce>" + base64Encode(nonce) +
           "</wsse:Nonce><wsu:Created>" + created +
           "</wsu:Created></wsse:UsernameToken>"
           "</wsse:Security>";
}

std::string OnvifHarness::envelope(const std::string& ns, const std::string& operation,
                                   const std::string& content, const std::string& user,
                                   const std::string& password) {
    std::string header;
    if (!user.empty()) {
        header = "<s:Header>" + usernameToken(user, password, randomBytes(16), nowText()) +
                 "</s:Header>";
    }
    // The operation sets ns as the default namespace, so unprefixed elements in content belong to
    // it, while tt: resolves through the Envelope.
    return std::string("<s:Envelope xmlns:s=\"") + onvif::SOAP12_NS + "\" xmlns:tt=\"" +
           onvif::SCHEMA_NS + "\">" + header + "<s:Body><" + operation + " xmlns=\"" + ns + "\">" +
           content + "</" + operation + "></s:Body></s:Envelope>";
}

std::string answerName(const std::string& answer) {
    std::string error;
    auto document = onvif::XmlDocument::parse(answer, error);
    if (!document || !document->root().is(onvif::SOAP12_NS, "Envelope")) return "";
    const onvif::XmlElement first = document->root().child(onvif::SOAP12_NS, "Body").firstChild();
    if (!first) return "";
    if (first.is(onvif::SOAP12_NS, "Fault")) {
        std::string name = "Fault";
        onvif::XmlElement code = first.child(onvif::SOAP12_NS, "Code");
        // Subcodes nest inside one another, so the walk goes inward. The outermost Code's own
        // Value is left out, and prefixes are kept as written.
        for (onvif::XmlElement sub = code.child(onvif::SOAP12_NS, "Subcode"); sub;
             sub = sub.child(onvif::SOAP12_NS, "Subcode")) {
            name += " " + sub.child(onvif::SOAP12_NS, "Value").text();
        }
        return name;
    }
    return "{" + std::string(first.namespaceUri()) + "}" + std::string(first.localName());
}

}  // namespace onvif_test
