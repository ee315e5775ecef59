// The encoder's configuration through both media services (ver10 and
// Media2), in process on the simulated camera with a real settings file:
// what is offered, a change seen by both services and kept in the file and
// by a store read again, and the faults of a change that cannot be served.
// The ver10 answers are validated against ONVIF's schemas; the Media2
// description is not among the schemas at hand, so its answers are checked
// by their parts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/server/onvif/onvif_harness.h"
#include "tests/server/onvif/onvif_schema.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace onvif_test;
using vzcamd::EncoderLimits;
using vzcamd::EncoderSettings;
using vzcamd::EncoderSettingsStore;

constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* MEDIA = "http://www.onvif.org/ver10/media/wsdl";
// Besides naming the service, this value decides in the first test which answers skip the schema
// check.
constexpr const char* MEDIA2 = "http://www.onvif.org/ver20/media/wsdl";

// Bit rate, profile and quality keep the values EncoderSettings gives itself; the first test
// expects 2048 and Baseline for the first two.
EncoderSettings defaults() {
    EncoderSettings s;
    s.size = {640, 480};
    s.framesPerSecond = 15;
    s.govLength = 30;
    return s;
}

// The top rate equals the default of 15, so 10 and 12 are accepted below and 30 is refused.
// Extended is missing from the profiles on purpose of the refusal test, which asks for it.
EncoderLimits limits() {
    EncoderLimits l;
    l.resolutions = vzcamd::offeredResolutions({640, 480});
    l.maxFramesPerSecond = 15;
    l.h264Profiles = {"Baseline", "Main", "High"};
    return l;
}

// A file that cannot be opened gives "", so callers may compare contents before anything has been
// written.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A harness whose media services change a store kept in a file of its own.
struct Served {
    // The order of these members matters: the path needs the directory, the store needs the path,
    // and the harness is given a pointer to the store. Destruction runs the other way, so the
    // harness and its loop thread are gone before the store is.
    vz::test_support::TempDir directory;
    std::string path = (directory.path() / "encoder.conf").string();
    EncoderSettingsStore store{defaults(), limits(), path};
    std::unique_ptr<OnvifHarness> harness;
    Served() {
        HarnessOptions options;
        options.encoder = &store;
        harness = std::make_unique<OnvifHarness>(options);
    }
    // Signs as the administrator unless told otherwise and returns only the body, so the HTTP
    // status is not checked here. Requests for all the namespaces go to post()'s default path,
    // which means the service has to pick the operation by its namespace and not by the path.
    std::string post(const char* ns, const char* operation, const std::string& content = "",
                     const char* user = "admin", const char* password = ADMIN_PASSWORD) {
        return harness->post(OnvifHarness::envelope(ns, operation, content, user, password)).body;
    }
};

// Builds the name in the form answerName() gives for a success, so that the two can be compared
// directly: "{namespace}GetProfilesResponse" for GetProfiles.
std::string response(const char* ns, const char* operation) {
    return std::string("{") + ns + "}" + operation + "Response";
}

// Each row sends one read request and lists pieces of text its answer must contain. They are
// matched literally, so prefixes, the order of attributes and elements standing side by side all
// count.
TEST(OnvifMediaConfiguration, WhatIsOfferedAndServed) {
    Served served;
    struct Case {
        const char* ns;
        const char* operation;
        std::string content;
        std::vector<const char*> holds;
    };
    // Several expected numbers follow from defaults() and limits(): the frame rate range ends at
    // 15, and the GOV length is served as 30. The source's width has 640 as both minimum and
    // maximum, so it cannot be changed. The two Media2 stream rows show that the protocol names
    // RtspUnicast and RTSP lead to the same address.
    const std::vector<Case> cases = {
        {MEDIA,
         "GetVideoEncoderConfigurationOptions",
         "",
         {"<tt:Width>320</tt:Width><tt:Height>240</tt:Height>", "<tt:Width>160</tt:Width>",
          "<tt:H264ProfilesSupported>High</tt:H264ProfilesSupported>",
          "<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>16384</tt:Max>",
          "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>15</tt:Max>"}},
        {MEDIA,
         "GetVideoSourceConfigurationOptions",
         "<ProfileToken>prof0</ProfileToken>",
         {"<tt:VideoSourceTokensAvailable>vs0</tt:VideoSourceTokensAvailable>",
          "<tt:WidthRange><tt:Min>640</tt:Min><tt:Max>640</tt:Max>"}},
        {MEDIA,
         "GetCompatibleVideoEncoderConfigurations",
         "<ProfileToken>prof0</ProfileToken>",
         {"token=\"vec0\"", "<tt:BitrateLimit>2048</tt:BitrateLimit>"}},
        {MEDIA,
         "GetCompatibleVideoSourceConfigurations",
         "<ProfileToken>prof0</ProfileToken>",
         {"token=\"vsc0\""}},
        {MEDIA,
         "GetGuaranteedNumberOfVideoEncoderInstances",
         "<ConfigurationToken>vsc0</ConfigurationToken>",
         {"<trt:TotalNumber>2</trt:TotalNumber>"}},
        {DEVICE,
         "GetServices",
         "<IncludeCapability>true</IncludeCapability>",
         {"<tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>"
          "http://127.0.0.1:",
          "/onvif/media2_service</tds:XAddr><tds:Capabilities><tr2:Capabilities"}},
        {MEDIA2, "GetServiceCapabilities", "", {"RTSPStreaming=\"true\"", "SnapshotUri=\"true\""}},
        {MEDIA2,
         "GetProfiles",
         "<Type>All</Type>",
         {"<tr2:Profiles token=\"prof0\" fixed=\"true\">", "<tr2:VideoSource token=\"vsc0\">",
          "<tr2:VideoEncoder token=\"vec0\" GovLength=\"30\" "
          "Profile=\"Baseline\">",
          "<tr2:PTZ token=\"ptzc0\">"}},
        {MEDIA2, "GetVideoSourceConfigurations", "", {"<tr2:Configurations token=\"vsc0\">"}},
        {MEDIA2,
         "GetVideoEncoderConfigurations",
         "<ProfileToken>prof0</ProfileToken>",
         {"<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>640</tt:Width>",
          "<tt:FrameRateLimit>15</tt:FrameRateLimit><tt:BitrateLimit>2048</tt:BitrateLimit>"}},
        {MEDIA2,
         "GetVideoEncoderConfigurationOptions",
         "<ConfigurationToken>vec0</ConfigurationToken>",
         {"GovLengthRange=\"1 300\"", "ProfilesSupported=\"Baseline Main High\"",
          "<tt:ResolutionsAvailable><tt:Width>320</tt:Width><tt:Height>240</tt:Height>",
          "<tt:BitrateRange><tt:Min>64</tt:Min>"}},
        {MEDIA2,
         "GetStreamUri",
         "<Protocol>RtspUnicast</Protocol><ProfileToken>prof0</ProfileToken>",
         {"<tr2:Uri>rtsp://127.0.0.1:8554/live</tr2:Uri>"}},
        {MEDIA2,
         "GetStreamUri",
         "<Protocol>RTSP</Protocol><ProfileToken>prof0</ProfileToken>",
         {"<tr2:Uri>rtsp://127.0.0.1:8554/live</tr2:Uri>"}},
        {MEDIA2,
         "GetSnapshotUri",
         "<ProfileToken>prof0</ProfileToken>",
         {"/snapshot.jpg</tr2:Uri>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ns) + " " + c.operation);
        // The viewer has the lowest of the three user levels, so these rows also show that reading
        // needs no higher one.
        const std::string answer =
            served.post(c.ns, c.operation, c.content, "viewer", VIEWER_PASSWORD);
        // Fatal, because looking for the pieces in a fault or in another operation's answer would
        // only add noise.
        ASSERT_EQ(answerName(answer), response(c.ns, c.operation)) << answer;
        for (const char* text : c.holds) EXPECT_NE(answer.find(text), std::string::npos) << text;
        if (std::string(c.ns) != MEDIA2) {
            EXPECT_EQ(schemaErrors(answer), "") << answer;
        }
    }
    // Without a Type a Media2 profile names no configuration.
    const std::string bare = served.post(MEDIA2, "GetProfiles", "", "viewer", VIEWER_PASSWORD);
    // Neither the operation's name nor its response's contains this word, so a match could only
    // come from configurations listed in a profile.
    EXPECT_EQ(bare.find("Configurations"), std::string::npos) << bare;
}

// Makes one change through each service in turn and follows it through the store in memory, the
// file and both services' answers. The file left by the second change is then read by two new
// stores, one with the same limits and one with narrower ones, so the later steps depend on the
// earlier ones.
TEST(OnvifMediaConfiguration, AChangeIsSeenByBothServicesAndKept) {
    Served served;
    // Size, frame rate, bit rate, GOV length and profile all differ from what was served before
    // (640x480, 15, 2048, 30, Baseline), so a field the service ignored would show up in the
    // comparison. The encoding interval has to be 1; the refusal test shows 2 being turned down.
    const std::string ver10 = served.post(
        MEDIA, "SetVideoEncoderConfiguration",
        "<Configuration token=\"vec0\"><tt:Name>H.264</tt:Name><tt:UseCount>1</tt:UseCount>"
        "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>320</tt:Width><tt:Height>240"
        "</tt:Height></tt:Resolution><tt:Quality>7</tt:Quality><tt:RateControl>"
        "<tt:FrameRateLimit>10</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
        "<tt:BitrateLimit>512</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>20"
        "</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264></Configuration>"
        "<ForcePersistence>true</ForcePersistence>");
    ASSERT_EQ(answerName(ver10), response(MEDIA, "SetVideoEncoderConfiguration")) << ver10;
    EXPECT_EQ(schemaErrors(ver10), "") << ver10;

    // Starts from the defaults and overwrites the fields the request carries, so the comparison
    // covers the whole settings value and not just single fields.
    EncoderSettings expected = defaults();
    expected.size = {320, 240};
    expected.quality = 7;
    expected.framesPerSecond = 10;
    expected.bitrateKbps = 512;
    expected.govLength = 20;
    expected.h264Profile = "Main";
    EXPECT_EQ(served.store.current(), expected);
    // The file must match the text form of the settings exactly, so a change of format in
    // encoderSettingsText() moves both sides together and this line does not pin the format
    // itself.
    EXPECT_EQ(fileText(served.path), vzcamd::encoderSettingsText(expected));

    const std::string profiles = served.post(MEDIA, "GetProfiles");
    EXPECT_EQ(schemaErrors(profiles), "") << profiles;
    // The ver10 service writes the GOV length and the profile as elements, while Media2 writes
    // them as attributes of the configuration. The same two values are therefore looked for in two
    // different shapes.
    for (const char* text :
         {"<tt:Width>320</tt:Width><tt:Height>240</tt:Height>", "<tt:Quality>7</tt:Quality>",
          "<tt:FrameRateLimit>10</tt:FrameRateLimit>", "<tt:BitrateLimit>512</tt:BitrateLimit>",
          "<tt:GovLength>20</tt:GovLength><tt:H264Profile>Main</tt:H264Profile>"}) {
        EXPECT_NE(profiles.find(text), std::string::npos) << text << "\n" << profiles;
    }
    const std::string media2 = served.post(MEDIA2, "GetVideoEncoderConfigurations");
    EXPECT_NE(media2.find("GovLength=\"20\" Profile=\"Main\""), std::string::npos) << media2;

    // Media2's change, with the parts it leaves out kept.
    const std::string ver20 = served.post(
        MEDIA2, "SetVideoEncoderConfiguration",
        "<Configuration token=\"vec0\" GovLength=\"45\" Profile=\"High\"><tt:Name>H.264</tt:Name>"
        "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>160"
        "</tt:Width><tt:Height>120</tt:Height></tt:Resolution><tt:RateControl "
        "ConstantBitRate=\"false\"><tt:FrameRateLimit>12.0</tt:FrameRateLimit><tt:BitrateLimit>"
        "1024</tt:BitrateLimit></tt:RateControl><tt:Quality>3.0</tt:Quality></Configuration>");
    ASSERT_EQ(answerName(ver20), response(MEDIA2, "SetVideoEncoderConfiguration")) << ver20;
    // The order is size, frame rate, bit rate, GOV length, profile, quality. The request writes
    // the rate as 12.0 and the quality as 3.0, and they must arrive as 12 and 3.
    expected = {{160, 120}, 12, 1024, 45, "High", 3};
    EXPECT_EQ(served.store.current(), expected);

    // A server started again serves what was set.
    EncoderSettingsStore again(defaults(), limits(), served.path);
    // This store was given the original defaults of 640x480 at 15 frames per second, so 160x120 at
    // 12 can only have come from the file.
    EXPECT_EQ(again.current(), expected);
    // What a server with a smaller source cannot serve goes back to its
    // default, part by part.
    EncoderLimits smaller = limits();
    // The saved 160x120 is not in this list and the saved rate of 12 is above the new top of 10,
    // so exactly these two values no longer fit.
    smaller.resolutions = {{320, 240}};
    smaller.maxFramesPerSecond = 10;
    // The fallback values must themselves lie within the narrower limits, hence 320x240 at 10 in
    // place of the usual defaults.
    EncoderSettings smallDefaults = defaults();
    smallDefaults.size = {320, 240};
    smallDefaults.framesPerSecond = 10;
    EncoderSettingsStore narrower(smallDefaults, smaller, served.path);
    // Size and rate fall back to 320x240 and 10, while 1024, 45, High and 3 are still allowed and
    // stay as saved. One value that does not fit must not throw away the rest of the file.
    EXPECT_EQ(narrower.current(), (EncoderSettings{{320, 240}, 10, 1024, 45, "High", 3}));
}

// Sends changes that must be turned down for the user's level, for the token or for a value, and
// checks after each that neither the store nor the file has moved. All rows share one server, so a
// change let through by mistake would also disturb the rows after it.
TEST(OnvifMediaConfiguration, ChangesThatCannotBeServedAreRefused) {
    Served served;
    // Taken before the first request. If there is no file yet this is "", and the check below then
    // also fails when a refused change writes one.
    const std::string before = fileText(served.path);
    // Wraps the part under test in an otherwise ordinary configuration. The token can be replaced
    // to name a configuration that does not exist.
    auto ver10 = [](const std::string& inside, const char* token = "vec0") {
        return std::string("<Configuration token=\"") + token +
               "\"><tt:Name>H.264</tt:Name><tt:UseCount>1</tt:UseCount>" + inside +
               "</Configuration>";
    };
    // The attributes are pasted straight after the token, so a caller has to begin them with a
    // space, as the GOV length row does.
    auto ver20 = [](const std::string& attributes, const std::string& inside) {
        return "<Configuration token=\"vec0\"" + attributes +
               "><tt:Name>H.264</tt:Name><tt:UseCount>1</tt:UseCount>" + inside +
               "</Configuration>";
    };
    // Comes first in nearly every row so that the encoding is acceptable and the refusal is due to
    // the part added after it. The JPEG row replaces it, and one row sends no configuration at
    // all.
    const std::string h264 = "<tt:Encoding>H264</tt:Encoding>";
    struct Case {
        const char* name;
        const char* ns;
        std::string content;
        const char* user;
        const char* password;
        const char* fault;
    };
    // The fault shared by the rows whose user and token are fine but whose value cannot be served.
    const char* modify = "Fault ter:InvalidArgVal ter:ConfigModify";
    // The first two rows send a harmless configuration, so only the user's level can cause their
    // fault, and even an operator is refused. Leaving the configuration out gives the same
    // NoConfig as an unknown token. The value rows step outside what the options offer: a rate of
    // 30 against a top of 15, a bit rate of 100000 against 16384, and a GOV length of 0 against a
    // minimum of 1.
    const std::vector<Case> cases = {
        {"a viewer", MEDIA, ver10(h264), "viewer", VIEWER_PASSWORD, "Fault ter:NotAuthorized"},
        {"an operator", MEDIA2, ver20("", h264), "op", OPERATOR_PASSWORD,
         "Fault ter:NotAuthorized"},
        {"another token", MEDIA, ver10(h264, "vec9"), "admin", ADMIN_PASSWORD,
         "Fault ter:InvalidArgVal ter:NoConfig"},
        {"no configuration", MEDIA2, "", "admin", ADMIN_PASSWORD,
         "Fault ter:InvalidArgVal ter:NoConfig"},
        {"JPEG", MEDIA, ver10("<tt:Encoding>JPEG</tt:Encoding>"), "admin", ADMIN_PASSWORD, modify},
        {"a size not offered", MEDIA,
         ver10(h264 + "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
                      "</tt:Resolution>"),
         "admin", ADMIN_PASSWORD, modify},
        {"a rate above the source's", MEDIA,
         ver10(h264 + "<tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit>"
                      "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>2048"
                      "</tt:BitrateLimit></tt:RateControl>"),
         "admin", ADMIN_PASSWORD, modify},
        {"an encoding interval", MEDIA,
         ver10(h264 + "<tt:RateControl><tt:FrameRateLimit>15</tt:FrameRateLimit>"
                      "<tt:EncodingInterval>2</tt:EncodingInterval><tt:BitrateLimit>2048"
                      "</tt:BitrateLimit></tt:RateControl>"),
         "admin", ADMIN_PASSWORD, modify},
        {"a bit rate too high", MEDIA2,
         ver20("", h264 + "<tt:RateControl><tt:FrameRateLimit>15</tt:FrameRateLimit>"
                          "<tt:BitrateLimit>100000</tt:BitrateLimit></tt:RateControl>"),
         "admin", ADMIN_PASSWORD, modify},
        {"a GOV length of 0", MEDIA2, ver20(" GovLength=\"0\"", h264), "admin", ADMIN_PASSWORD,
         modify},
        {"the Extended profile", MEDIA,
         ver10(h264 + "<tt:H264><tt:GovLength>30</tt:GovLength><tt:H264Profile>Extended"
                      "</tt:H264Profile></tt:H264>"),
         "admin", ADMIN_PASSWORD, modify},
        {"a quality of 11", MEDIA2, ver20("", h264 + "<tt:Quality>11</tt:Quality>"), "admin",
         ADMIN_PASSWORD, modify},
        {"a width that is no number", MEDIA,
         ver10(h264 + "<tt:Resolution><tt:Width>wide</tt:Width><tt:Height>480</tt:Height>"
                      "</tt:Resolution>"),
         "admin", ADMIN_PASSWORD, modify},
        {"a constant bit rate", MEDIA2,
         ver20("", h264 + "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>15"
                          "</tt:FrameRateLimit><tt:BitrateLimit>2048</tt:BitrateLimit>"
                          "</tt:RateControl>"),
         "admin", ADMIN_PASSWORD, modify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer =
            served.post(c.ns, "SetVideoEncoderConfiguration", c.content, c.user, c.password);
        // Not fatal, so one wrong fault does not hide the results of the remaining rows; the trace
        // above names the row.
        EXPECT_EQ(answerName(answer), c.fault) << answer;
        // Checked inside the loop and not once at the end, so a change that slipped through is
        // reported under the row that caused it.
        EXPECT_EQ(served.store.current(), defaults());
        EXPECT_EQ(fileText(served.path), before);
    }
}

// Covers the faults Media2 gives for protocols and tokens it cannot serve, then a request without
// a signature, and last a second harness that has neither an RTSP address nor an encoder.
TEST(OnvifMediaConfiguration, Media2StreamsAndTokens) {
    Served served;
    struct Case {
        const char* operation;
        std::string content;
        const char* fault;
    };
    // Each row has one thing wrong. The two refused protocols come with the valid profile prof0,
    // and the unknown profile comes with a valid protocol, so the fault shows which of the two was
    // rejected. GetProfiles names its profile in Token, where the other operations use
    // ProfileToken.
    const std::vector<Case> cases = {
        {"GetStreamUri", "<Protocol>RtspMulticast</Protocol><ProfileToken>prof0</ProfileToken>",
         "Fault ter:InvalidArgVal ter:InvalidStreamSetup"},
        {"GetStreamUri", "<Protocol>RtspOverHttp</Protocol><ProfileToken>prof0</ProfileToken>",
         "Fault ter:InvalidArgVal ter:InvalidStreamSetup"},
        {"GetStreamUri", "<Protocol>RtspUnicast</Protocol><ProfileToken>other</ProfileToken>",
         "Fault ter:InvalidArgVal ter:NoProfile"},
        {"GetSnapshotUri", "<ProfileToken>other</ProfileToken>",
         "Fault ter:InvalidArgVal ter:NoProfile"},
        {"GetProfiles", "<Token>other</Token><Type>All</Type>",
         "Fault ter:InvalidArgVal ter:NoProfile"},
        {"GetVideoEncoderConfigurations", "<ConfigurationToken>vec9</ConfigurationToken>",
         "Fault ter:InvalidArgVal ter:NoConfig"},
        {"GetVideoSourceConfigurations", "<ConfigurationToken>vsc9</ConfigurationToken>",
         "Fault ter:InvalidArgVal ter:NoConfig"},
        {"GetVideoEncoderConfigurationOptions", "<ProfileToken>other</ProfileToken>",
         "Fault ter:InvalidArgVal ter:NoProfile"},
    };
    for (const Case& c : cases) {
        // The parentheses join " " to the std::string first; without them two character pointers
        // would be added, which does not compile.
        SCOPED_TRACE(c.operation + (" " + c.content));
        // Signed as the viewer, who may read, so a fault here is about the arguments and not about
        // the user's level.
        const std::string answer =
            served.post(MEDIA2, c.operation, c.content, "viewer", VIEWER_PASSWORD);
        EXPECT_EQ(answerName(answer), c.fault) << answer;
    }
    // Its capabilities need no sign-in, as the other services'.
    const auto open =
        served.harness->post(OnvifHarness::envelope(MEDIA2, "GetServiceCapabilities", ""));
    // With no user given, envelope() leaves out the whole header, so the service sees no
    // credentials at all and not merely wrong ones.
    EXPECT_EQ(answerName(open.body), response(MEDIA2, "GetServiceCapabilities")) << open.body;

    // Without an RTSP server there is no stream to name.
    HarnessOptions options;
    // The encoder is left at its default of null as well, which the last check relies on.
    options.withRtsp = false;
    // Runs beside the first harness with its own loop, thread and users. It also points the
    // process's profile directory at its own.
    OnvifHarness without(options);
    const auto none = without.post(
        OnvifHarness::envelope(MEDIA2, "GetStreamUri",
                               "<Protocol>RtspUnicast</Protocol><ProfileToken>prof0</ProfileToken>",
                               "viewer", VIEWER_PASSWORD));
    // Protocol, profile and user are the ones that succeed in the first test, so the missing RTSP
    // address is the only thing left to cause the fault.
    EXPECT_EQ(answerName(none.body), "Fault ter:Action ter:NoStream") << none.body;
    // Nor, without live video, an encoder to change.
    const auto fixed = without.post(OnvifHarness::envelope(MEDIA, "SetVideoEncoderConfiguration",
                                                           "<Configuration token=\"vec0\"/>",
                                                           "admin", ADMIN_PASSWORD));
    // The administrator signs it and vec0 is the usual token, so neither rights nor the token
    // explain the refusal. The comparison is exact: a second subcode after ter:Action, such as the
    // NoStream above, would fail it.
    EXPECT_EQ(answerName(fixed.body), "Fault ter:Action") << fixed.body;
}

}  // namespace
