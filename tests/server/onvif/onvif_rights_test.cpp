// Who may do what: levels, the read-only server without users, sign-in
// failures, the shared control lock and the address list; and the faults of
// requests that cannot be served.
#include <gtest/gtest.h>

#include "tests/server/onvif/onvif_harness.h"
#include "vzcamd/hashes.h"

namespace {

using namespace onvif_test;

constexpr const char* DEVICE = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* MEDIA = "http://www.onvif.org/ver10/media/wsdl";
constexpr const char* PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
constexpr const char* IMAGING = "http://www.onvif.org/ver20/imaging/wsdl";

// The timeout of 0.2 s lets a move that is accepted end soon by itself.
constexpr const char* MOVE =
    "<ProfileToken>prof0</ProfileToken><Velocity><tt:PanTilt x=\"0.5\" y=\"0\"/></Velocity>"
    "<Timeout>PT0.2S</Timeout>";
constexpr const char* IMAGING_SETTINGS =
    "<VideoSourceToken>vs0</VideoSourceToken><ImagingSettings><tt:Focus><tt:AutoFocusMode>"
    "MANUAL</tt:AutoFocusMode></tt:Focus></ImagingSettings>";

// One row of the table: who asks for what, and what must come back. The server is built anew for
// each row.
struct RightsCase {
    const char* name;
    // False starts the server without a users file, which makes it read-only.
    bool withUsers;
    const char* user;  // "" for no token
    const char* password;
    const char* ns;
    const char* operation;
    const char* content;
    const char* expected;  // the answer's name, or "Fault ..." with its subcodes
};

// GoogleTest calls this to print a row by its name; without it the struct would be dumped as raw
// bytes.
void PrintTo(const RightsCase& c, std::ostream* os) {
    *os << c.name;
}

class Rights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(Rights, AnswerOrFault) {
    const RightsCase& c = GetParam();
    HarnessOptions options;
    // Has to be set before the harness is built, which takes the options in its constructor.
    options.withUsers = c.withUsers;
    OnvifHarness harness(options);
    const auto answer =
        harness.post(OnvifHarness::envelope(c.ns, c.operation, c.content, c.user, c.password));
    EXPECT_EQ(answerName(answer.body), c.expected) << answer.body;
    // Without any credentials the refusal is a Digest challenge as well.
    const bool challenged = std::string(c.name) == "readWithoutToken";
    // A fault comes with 400 and a response with 200. The 401 applies to the one row picked by
    // name above, so renaming it, or adding another refused row without credentials, means
    // changing that condition too.
    EXPECT_EQ(answer.status,
              std::string(c.expected).starts_with("Fault") ? (challenged ? 401u : 400u) : 200u);
}

const std::string PTZ_RESPONSE = std::string("{") + PTZ + "}";

// Rows come in contrasts: the same move as User, Operator and with a wrong password, the same
// settings as Operator and Administrator. The time is open to everyone, as ONVIF clients need the
// server's clock before they can build a token. Row names become test names, so they must be
// unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, Rights,
    ::testing::Values(
        RightsCase{"timeWithoutUser", true, "", "", DEVICE, "GetSystemDateAndTime", "",
                   "{http://www.onvif.org/ver10/device/wsdl}GetSystemDateAndTimeResponse"},
        RightsCase{"readWithoutToken", true, "", "", MEDIA, "GetProfiles", "",
                   "Fault ter:NotAuthorized"},
        RightsCase{"readAsUser", true, "viewer", VIEWER_PASSWORD, MEDIA, "GetProfiles", "",
                   "{http://www.onvif.org/ver10/media/wsdl}GetProfilesResponse"},
        RightsCase{"moveAsUser", true, "viewer", VIEWER_PASSWORD, PTZ, "ContinuousMove", MOVE,
                   "Fault ter:NotAuthorized"},
        RightsCase{"moveAsOperator", true, "op", OPERATOR_PASSWORD, PTZ, "ContinuousMove", MOVE,
                   "{http://www.onvif.org/ver20/ptz/wsdl}ContinuousMoveResponse"},
        RightsCase{"moveWrongPassword", true, "op", "guess", PTZ, "ContinuousMove", MOVE,
                   "Fault ter:NotAuthorized"},
        RightsCase{"settingsAsOperator", true, "op", OPERATOR_PASSWORD, IMAGING,
                   "SetImagingSettings", IMAGING_SETTINGS, "Fault ter:NotAuthorized"},
        RightsCase{"settingsAsAdministrator", true, "admin", ADMIN_PASSWORD, IMAGING,
                   "SetImagingSettings", IMAGING_SETTINGS,
                   "{http://www.onvif.org/ver20/imaging/wsdl}SetImagingSettingsResponse"},
        RightsCase{"readWithoutUsersFile", false, "", "", MEDIA, "GetProfiles", "",
                   "{http://www.onvif.org/ver10/media/wsdl}GetProfilesResponse"},
        RightsCase{"moveWithoutUsersFile", false, "admin", ADMIN_PASSWORD, PTZ, "ContinuousMove",
                   MOVE, "Fault ter:NotAuthorized"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnvifRights, ReadOnlyServerSaysSoInTheFault) {
    HarnessOptions options;
    options.withUsers = false;
    OnvifHarness harness(options);
    const auto answer = harness.post(OnvifHarness::envelope(PTZ, "ContinuousMove", MOVE));
    // The subcode is the same as for a wrong password, so the text is what tells the client that
    // signing in differently will not help.
    EXPECT_NE(answer.body.find("without a users file"), std::string::npos) << answer.body;
}

// Nonce and created time come from the caller, so that a test can repeat a token exactly or change
// one part of it.
std::string signedMove(const std::string& nonce, const std::string& created) {
    return std::string(
               "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Header>") +
           OnvifHarness::usernameToken("op", OPERATOR_PASSWORD, nonce, created) +
           "</s:Header><s:Body><ContinuousMove xmlns=\"" + PTZ + "\">" + MOVE +
           "</ContinuousMove></s:Body></s:Envelope>";
}

TEST(OnvifRights, ReplayedAndSkewedTokensAreRefused) {
    OnvifHarness harness;
    const std::string created = OnvifHarness::nowText();
    // Built once and posted twice, so the second request is the first byte for byte.
    const std::string once = signedMove("nonce-A", created);
    EXPECT_EQ(answerName(harness.post(once).body), PTZ_RESPONSE + "ContinuousMoveResponse");
    const auto replay = harness.post(once);
    EXPECT_EQ(answerName(replay.body), "Fault ter:NotAuthorized");
    // Replay, skew and a wrong password share one subcode; the text shows that the refusal
    // happened for the intended reason.
    EXPECT_NE(replay.body.find("replayed"), std::string::npos);
    // The same nonce with a new created time is a new token.
    const auto reused = harness.post(signedMove("nonce-A", OnvifHarness::nowText(1s)));
    // The replay check therefore goes by nonce and created time together. The added second makes
    // sure that the time differs from the first one, and a created time that far ahead of the
    // clock is accepted.
    EXPECT_EQ(answerName(reused.body), PTZ_RESPONSE + "ContinuousMoveResponse");
    // Ten minutes old and outside the accepted window. A fresh nonce rules out a refusal as a
    // replay.
    const auto skewed = harness.post(signedMove("nonce-B", OnvifHarness::nowText(-600s)));
    EXPECT_EQ(answerName(skewed.body), "Fault ter:NotAuthorized");
    EXPECT_NE(skewed.body.find("clock"), std::string::npos);
}

// A token seen on a Get signs no move, even a moment later; libonvif's
// pairs (two Gets, or one Stop twice, under one token) are served.
TEST(OnvifRights, ATokenOfAGetMovesNothing) {
    OnvifHarness harness;
    const auto before = harness.status().position;
    // One token, made once, that the three requests below all carry.
    const std::string token =
        OnvifHarness::usernameToken("op", OPERATOR_PASSWORD, "nonce-G", OnvifHarness::nowText());
    // Puts the shared token in front of any PTZ operation. It is captured by reference and never
    // rebuilt, so nonce, created time and digest stay the same.
    auto signedWith = [&](const std::string& operation, const std::string& content) {
        return std::string(
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Header>") +
               token + "</s:Header><s:Body><" + operation + " xmlns=\"" + PTZ +
               "\"><ProfileToken>prof0</ProfileToken>" + content + "</" + operation +
               "></s:Body></s:Envelope>";
    };
    EXPECT_EQ(answerName(harness.post(signedWith("GetStatus", "")).body),
              PTZ_RESPONSE + "GetStatusResponse");
    // A second, different Get under the same token is still served, so a repeated token is not
    // refused for being repeated alone.
    EXPECT_EQ(answerName(harness.post(signedWith("GetConfigurations", "")).body),
              PTZ_RESPONSE + "GetConfigurationsResponse");
    // The goal is a corner, so a move let through by mistake would have to change the position
    // compared at the end. The credentials are an Operator's and good enough for a move; the
    // reused token is the sole reason to refuse.
    const auto moved = harness.post(
        signedWith("AbsoluteMove", "<Position><tt:PanTilt x=\"1\" y=\"1\"/></Position>"));
    EXPECT_EQ(answerName(moved.body), "Fault ter:NotAuthorized") << moved.body;
    EXPECT_NE(moved.body.find("replayed"), std::string::npos);

    // Stop gets a token of its own, because nonce-G has already been spent on the Gets.
    const std::string stopToken =
        OnvifHarness::usernameToken("op", OPERATOR_PASSWORD, "nonce-S", OnvifHarness::nowText());
    const std::string stop = std::string(
                                 "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                                 "<s:Header>") +
                             stopToken + "</s:Header><s:Body><Stop xmlns=\"" + PTZ +
                             "\"><ProfileToken>prof0</ProfileToken></Stop></s:Body></s:Envelope>";
    // The identical Stop is served twice, where the identical ContinuousMove in the test above is
    // refused the second time.
    EXPECT_EQ(answerName(harness.post(stop).body), PTZ_RESPONSE + "StopResponse");
    EXPECT_EQ(answerName(harness.post(stop).body), PTZ_RESPONSE + "StopResponse");
    const auto after = harness.status().position;
    // Pan and tilt are compared, being the two axes that the refused move named.
    EXPECT_EQ(after.pan, before.pan);
    EXPECT_EQ(after.tilt, before.tilt);
}

// HTTP Digest signs in to every service: no credentials get the challenge
// (and the fault), its answer gets the operation, a wrong password and a
// User's move are refused.
TEST(OnvifRights, HttpDigestSignsIn) {
    OnvifHarness harness;
    // The envelope carries no token, so in this test the HTTP header is the one source of
    // credentials.
    const std::string getProfiles = OnvifHarness::envelope(MEDIA, "GetProfiles", "");
    const auto challenge = harness.post(getProfiles);
    ASSERT_EQ(challenge.status, 401u) << challenge.body;
    EXPECT_EQ(answerName(challenge.body), "Fault ter:NotAuthorized");
    std::string nonce;
    // The answer may offer several challenges, one header each. The one naming MD5 is taken,
    // because the hashes below are computed with MD5.
    for (const auto& [name, value] : challenge.headers) {
        if (name != "WWW-Authenticate" || value.find("MD5") == std::string::npos) continue;
        // The 7 is the length of nonce=" with its quote, so the value starts right behind it and
        // runs to the next quote.
        const size_t at = value.find("nonce=\"") + 7;
        nonce = value.substr(at, value.find('"', at) - at);
    }
    // Without a nonce the responses below could not be computed, so the test ends here.
    ASSERT_FALSE(nonce.empty());
    // The same nonce signs several requests, and each has to carry a higher count than the one
    // before.
    int count = 0;
    auto authorization = [&](const std::string& user, const std::string& password) {
        // Eight hex digits and the terminating zero; the first call gives 00000001.
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", ++count);
        // The same path goes into the hash and into the header; the server computes its own
        // response from the header's value, so they must agree.
        const std::string uri = "/onvif/device_service";
        // User, realm and password. The realm has to be the one named in the header below.
        const std::string ha1 =
            vzcamd::digestHex(vzcamd::HashKind::md5, user + ":vzcamd:" + password);
        // The method is part of the hash, so this header fits a POST and no other method.
        const std::string ha2 = vzcamd::digestHex(vzcamd::HashKind::md5, "POST:" + uri);
        // Binds both hashes to the server's nonce, the count and the client nonce c0ffee, which
        // has to be repeated unchanged in the header.
        const std::string response = vzcamd::digestHex(
            vzcamd::HashKind::md5, ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
        return vzcamd::http::HeaderList{
            {"Authorization", "Digest username=\"" + user + "\", realm=\"vzcamd\", nonce=\"" +
                                  nonce + "\", uri=\"" + uri + "\", qop=auth, nc=" + nc +
                                  ", cnonce=\"c0ffee\", response=\"" + response + "\""}};
    };
    // The very message that was challenged above is served once the header comes with it.
    const auto read = harness.post(getProfiles, "POST", authorization("viewer", VIEWER_PASSWORD));
    EXPECT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(answerName(read.body), "{http://www.onvif.org/ver10/media/wsdl}GetProfilesResponse");
    const auto wrong = harness.post(getProfiles, "POST", authorization("viewer", "guess"));
    // A failed sign-in is challenged again, unlike the refused move below.
    EXPECT_EQ(wrong.status, 401u);
    const auto move = harness.post(OnvifHarness::envelope(PTZ, "ContinuousMove", MOVE), "POST",
                                   authorization("viewer", VIEWER_PASSWORD));
    EXPECT_EQ(answerName(move.body), "Fault ter:NotAuthorized") << move.body;
    // The viewer did sign in and merely lacks the level, so the answer is a plain fault without a
    // new challenge.
    EXPECT_EQ(move.status, 400u);
    // The same move with an Operator's header goes through, which shows that Digest carries the
    // user's level and not just the identity.
    const auto moveAsOperator = harness.post(OnvifHarness::envelope(PTZ, "ContinuousMove", MOVE),
                                             "POST", authorization("op", OPERATOR_PASSWORD));
    EXPECT_EQ(answerName(moveAsOperator.body), PTZ_RESPONSE + "ContinuousMoveResponse")
        << moveAsOperator.body;
    // Calls that need no user are answered without one, Digest or not.
    EXPECT_EQ(harness.post(OnvifHarness::envelope(DEVICE, "GetSystemDateAndTime", "")).status,
              200u);
}

TEST(OnvifRights, MoveWhileAnotherClientHoldsTheLockIsRefused) {
    OnvifHarness harness;
    // The lock is taken for a new client id, so the ONVIF request that follows comes from someone
    // else. An ASSERT inside a lambda leaves the lambda and not the test.
    harness.onLoop([&] { ASSERT_TRUE(harness.claim().take(harness.claim().newClientId())); });
    const auto answer =
        harness.post(OnvifHarness::envelope(PTZ, "ContinuousMove", MOVE, "op", OPERATOR_PASSWORD));
    // The fault is ter:Action and not ter:NotAuthorized: op may move the camera, just not while
    // another client holds control.
    EXPECT_EQ(answerName(answer.body), "Fault ter:Action");
    EXPECT_NE(answer.body.find("control lock"), std::string::npos);
}

TEST(OnvifRights, AddressOutsideControlListIsRefused) {
    HarnessOptions options;
    options.controlFrom = "10.0.0.0/8";
    OnvifHarness harness(options);
    const auto answer =
        harness.post(OnvifHarness::envelope(PTZ, "ContinuousMove", MOVE, "op", OPERATOR_PASSWORD));
    EXPECT_EQ(answerName(answer.body), "Fault ter:NotAuthorized");
}

struct FaultCase {
    const char* name;
    // The whole request, unlike in RightsCase, since some rows are not even valid envelopes.
    std::string body;
    const char* expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, NamedBySubcode) {
    HarnessOptions options;
    // One row needs a server without RTSP and is recognised by its name, so the name has to change
    // here as well.
    options.withRtsp = std::string(GetParam().name) != "streamWithoutRtsp";
    OnvifHarness harness(options);
    const auto answer = harness.post(GetParam().body);
    EXPECT_EQ(answerName(answer.body), GetParam().expected) << answer.body;
    // The subcode is what matters here; the status may be any error from 400 up.
    EXPECT_GE(answer.status, 400u);
}

// Signing as the highest level leaves the content of the request as the reason for the fault, not
// the rights.
std::string asAdmin(const char* ns, const char* operation, const std::string& content) {
    return OnvifHarness::envelope(ns, operation, content, "admin", ADMIN_PASSWORD);
}

// The first three rows carry no token and still get a fault about their form, so the form is
// judged before the sign-in. The others are well formed and signed but ask for something that is
// absent, out of range or not offered: a pan of 1.5 where 1 is the end, preset 9 where none is
// stored, a timeout that is no duration.
INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        FaultCase{"notXml", "<s:Envelope", "Fault ter:WellFormed"},
        FaultCase{"doctype",
                  "<!DOCTYPE x [<!ENTITY a \"b\">]><s:Envelope "
                  "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>",
                  "Fault ter:WellFormed"},
        FaultCase{"notAnEnvelope",
                  "<s:Message xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/>"
                  "</s:Message>",
                  "Fault ter:InvalidArgVal"},
        FaultCase{"unknownOperation", asAdmin(DEVICE, "SystemReboot", ""),
                  "Fault ter:ActionNotSupported"},
        FaultCase{"noProfile", asAdmin(MEDIA, "GetProfile", "<ProfileToken>other</ProfileToken>"),
                  "Fault ter:InvalidArgVal ter:NoProfile"},
        FaultCase{"noPreset",
                  asAdmin(PTZ, "GotoPreset",
                          "<ProfileToken>prof0</ProfileToken><PresetToken>9</PresetToken>"),
                  "Fault ter:InvalidArgVal ter:NoToken"},
        FaultCase{"positionOutside",
                  asAdmin(PTZ, "AbsoluteMove",
                          "<ProfileToken>prof0</ProfileToken><Position><tt:PanTilt x=\"1.5\" "
                          "y=\"0\"/></Position>"),
                  "Fault ter:InvalidArgVal ter:InvalidPosition"},
        FaultCase{"otherSpace",
                  asAdmin(PTZ, "AbsoluteMove",
                          "<ProfileToken>prof0</ProfileToken><Position><tt:PanTilt x=\"0\" "
                          "y=\"0\" space=\"urn:degrees\"/></Position>"),
                  "Fault ter:InvalidArgVal ter:SpaceNotSupported"},
        FaultCase{"badTimeout",
                  asAdmin(PTZ, "ContinuousMove",
                          "<ProfileToken>prof0</ProfileToken><Velocity><tt:Zoom x=\"1\"/>"
                          "</Velocity><Timeout>soon</Timeout>"),
                  "Fault ter:InvalidArgVal"},
        FaultCase{"streamWithoutRtsp",
                  asAdmin(MEDIA, "GetStreamUri", "<ProfileToken>prof0</ProfileToken>"),
                  "Fault ter:Action ter:NoStream"},
        FaultCase{"fixedHome",
                  asAdmin(PTZ, "SetHomePosition", "<ProfileToken>prof0</ProfileToken>"),
                  "Fault ter:Action ter:CannotOverwriteHome"},
        FaultCase{"unknownImagingSetting",
                  asAdmin(IMAGING, "SetImagingSettings",
                          "<VideoSourceToken>vs0</VideoSourceToken><ImagingSettings>"
                          "<tt:Brightness>50</tt:Brightness></ImagingSettings>"),
                  "Fault ter:InvalidArgVal ter:SettingsInvalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnvifFaults, GetIsRefusedWithAFault) {
    OnvifHarness harness;
    // SOAP requests come by POST; a GET has to get a proper SOAP fault too, one that answerName
    // can read.
    const auto answer = harness.post("", "GET");
    EXPECT_EQ(answerName(answer.body), "Fault ter:InvalidArgVal");
}

}  // namespace
