// The media service (ver20): the same two profiles, configurations and
// streams as the ver10 service, in Media2's shapes. The encoder's
// configuration is the one store both services change.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vzcamd/onvif/encoder_configuration.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

namespace {

// Finds a direct child of the operation in the Media2 namespace. The result can be tested like a
// bool, so callers can tell a part that was left out from one that is there but wrong.
XmlElement part(const CallPtr& call, const char* name) {
    return call->operation().child(MEDIA2_WSDL_NS, name);
}

// An optional ProfileToken or ConfigurationToken must be ours; else the
// fault is answered.
bool tokensFit(const CallPtr& call, const char* configurationToken) {
    // Only a token that is present is judged. Each check returns as soon as it has answered its
    // fault, so a request with two wrong tokens gets one answer, the profile's.
    if (const XmlElement profile = part(call, "ProfileToken");
        profile && !isProfileToken(profile.text())) {
        call->fault(noProfileFault(profile.text()));
        return false;
    }
    if (const XmlElement token = part(call, "ConfigurationToken");
        token && token.text() != configurationToken) {
        call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token.text() + "\""));
        return false;
    }
    return true;
}

// Unlike tokensFit, this does not excuse a missing ProfileToken: whatever text comes back is
// looked up, and no match is a fault. An empty result means the call is already answered, so the
// caller must return without answering again.
std::optional<StreamProfile> profileNamed(const CallPtr& call) {
    const std::string token = part(call, "ProfileToken").text();
    if (auto stream = profileOfToken(call->context.settings, token)) return stream;
    call->fault(noProfileFault(token));
    return std::nullopt;
}

// The encoders a request names by ProfileToken or ConfigurationToken, every
// one when it names neither; nothing, with the fault answered, for a token
// not ours or two that do not agree.
std::optional<std::vector<StreamProfile>> encodersNamed(const CallPtr& call) {
    const OnvifSettings& s = call->context.settings;
    // Starts from every stream and narrows. With two streams and no tokens both stay; a
    // ProfileToken leaves one; a ConfigurationToken must then name an encoder among those still
    // left.
    std::vector<StreamProfile> streams = streamProfiles(s);
    if (const XmlElement profile = part(call, "ProfileToken")) {
        const auto stream = profileOfToken(s, profile.text());
        if (!stream) {
            call->fault(noProfileFault(profile.text()));
            return std::nullopt;
        }
        streams = {*stream};
    }
    if (const XmlElement token = part(call, "ConfigurationToken")) {
        const auto stream = profileOfEncoder(s, token.text());
        // Looks in the narrowed list, not in all streams, which is how two tokens that are each
        // known but belong to different profiles are refused. The std::string makes this a
        // comparison of text even where a token is a plain char pointer.
        const bool among =
            stream && std::any_of(streams.begin(), streams.end(), [&](const StreamProfile& one) {
                return std::string(one.token) == stream->token;
            });
        if (!among) {
            call->fault(
                invalidArgument("ter:NoConfig", "no configuration \"" + token.text() + "\""));
            return std::nullopt;
        }
        streams = {*stream};
    }
    // A ProfileToken or ConfigurationToken that was accepted leaves exactly one stream here.
    // getVideoEncoderConfigurationOptions takes front() of the result, so the list must not be
    // empty.
    return streams;
}

// The text begins inside an open start tag: the caller writes "<tr2:VideoEncoder" or
// "<tr2:Configurations" without its ">", then appends this, then the closing tag. The leading
// space separates the element name from the token attribute and must stay.
std::string videoEncoder2Xml(const OnvifSettings& s, const StreamProfile& stream) {
    const EncoderSettings e = encoderSettingsOf(s, stream);
    return std::string(" token=\"") + stream.encoderToken + "\" GovLength=\"" +
           std::to_string(e.govLength) + "\" Profile=\"" + e.h264Profile + "\"><tt:Name>H.264 " +
           stream.name +
           "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264"
           "</tt:Encoding><tt:Resolution><tt:Width>" +
           std::to_string(e.size.width) + "</tt:Width><tt:Height>" + std::to_string(e.size.height) +
           "</tt:Height></tt:Resolution><tt:RateControl ConstantBitRate=\"false\">"
           "<tt:FrameRateLimit>" +
           std::to_string(e.framesPerSecond) + "</tt:FrameRateLimit><tt:BitrateLimit>" +
           std::to_string(e.bitrateKbps) + "</tt:BitrateLimit></tt:RateControl><tt:Quality>" +
           std::to_string(e.quality) + "</tt:Quality>";
}

// Shared by GetServiceCapabilities and media2CapabilitiesXml, so both tell a client the same. The
// values are literals and follow nothing by themselves: a change in the number of profiles or in
// the transports getStreamUri accepts has to be made here too.
constexpr const char* CAPABILITIES_XML =
    "<tr2:Capabilities SnapshotUri=\"true\" Rotation=\"false\" VideoSourceMode=\"false\" "
    "OSD=\"false\" TemporaryOSDText=\"false\" Mask=\"false\" SourceMask=\"false\">"
    "<tr2:ProfileCapabilities MaximumNumberOfProfiles=\"2\" "
    "ConfigurationsSupported=\"VideoSource VideoEncoder PTZ\"/><tr2:StreamingCapabilities "
    "RTSPStreaming=\"true\" RTPMulticast=\"false\" RTP_RTSP_TCP=\"true\" "
    "NonAggregateControl=\"false\" AutoStartMulticast=\"false\"/></tr2:Capabilities>";

void getServiceCapabilities(const CallPtr& call) {
    call->answer(std::string("<tr2:GetServiceCapabilitiesResponse>") + CAPABILITIES_XML +
                 "</tr2:GetServiceCapabilitiesResponse>");
}

// Without a Type a profile is its token and name alone; with one, the
// configurations of the types asked for ("All": every one).
void getProfiles(const CallPtr& call) {
    // This request calls its element Token, not ProfileToken, so tokensFit cannot judge it. It is
    // checked before any text is built.
    if (const XmlElement token = part(call, "Token"); token && !isProfileToken(token.text())) {
        return call->fault(noProfileFault(token.text()));
    }
    // Type may be repeated, so the flags gather over all children; order and duplicates make no
    // difference, and a type not listed here sets nothing. VideoSource and PTZ together, for
    // example, set source and ptz and leave encoder false.
    bool source = false, encoder = false, ptz = false;
    for (const XmlElement& type : call->operation().children()) {
        if (!type.is(MEDIA2_WSDL_NS, "Type")) continue;
        const std::string name = type.text();
        const bool all = name == "All";
        source = source || all || name == "VideoSource";
        encoder = encoder || all || name == "VideoEncoder";
        ptz = ptz || all || name == "PTZ";
    }
    const OnvifSettings& s = call->context.settings;
    const XmlElement only = part(call, "Token");
    std::string body = "<tr2:GetProfilesResponse>";
    for (const StreamProfile& stream : streamProfiles(s)) {
        // The token was found to be ours above, so this filter only drops the other profile.
        if (only && only.text() != stream.token) continue;
        body += std::string("<tr2:Profiles token=\"") + stream.token +
                "\" fixed=\"true\"><tr2:Name>" + stream.name + "</tr2:Name>";
        // Without a wanted type the Configurations element is left out altogether rather than
        // written empty. Its parts come in the fixed order below, whatever the order of the Types
        // in the request.
        if (source || encoder || ptz) {
            body += "<tr2:Configurations>";
            if (source)
                body += "<tr2:VideoSource" + videoSourceConfigurationXml(s) + "</tr2:VideoSource>";
            // Of the three parts only this one depends on the stream; the source and PTZ
            // configurations are the same for each profile.
            if (encoder)
                body += "<tr2:VideoEncoder" + videoEncoder2Xml(s, stream) + "</tr2:VideoEncoder>";
            if (ptz) body += "<tr2:PTZ" + ptzConfigurationXml(s) + "</tr2:PTZ>";
            body += "</tr2:Configurations>";
        }
        body += "</tr2:Profiles>";
    }
    call->answer(body + "</tr2:GetProfilesResponse>");
}

void getVideoSourceConfigurations(const CallPtr& call) {
    // There is one source configuration for all profiles, so the tokens are checked but do not
    // change the answer.
    if (!tokensFit(call, VIDEO_SOURCE_CONFIGURATION_TOKEN)) return;
    call->answer("<tr2:GetVideoSourceConfigurationsResponse><tr2:Configurations" +
                 videoSourceConfigurationXml(call->context.settings) +
                 "</tr2:Configurations></tr2:GetVideoSourceConfigurationsResponse>");
}

// Answers one Configurations element for each encoder that encodersNamed leaves: all of them
// without a token, one when either token is given.
void getVideoEncoderConfigurations(const CallPtr& call) {
    const auto streams = encodersNamed(call);
    if (!streams) return;
    std::string configurations;
    for (const StreamProfile& stream : *streams) {
        configurations += "<tr2:Configurations" + videoEncoder2Xml(call->context.settings, stream) +
                          "</tr2:Configurations>";
    }
    call->answer("<tr2:GetVideoEncoderConfigurationsResponse>" + configurations +
                 "</tr2:GetVideoEncoderConfigurationsResponse>");
}

void getVideoEncoderConfigurationOptions(const CallPtr& call) {
    const auto streams = encodersNamed(call);
    if (!streams) return;
    // A single Options element is answered, from the first stream left: the named one, or the
    // first in the list when the request names none.
    const EncoderLimits limits = encoderLimitsOf(call->context.settings, streams->front());
    std::string rates, profiles;
    // Media2 wants the rates as one space-separated attribute, not as a range. The list runs
    // downwards: a maximum of 5 gives "5 4 3 2 1". The separator is added only once something is
    // there, so no stray space leads the list.
    for (int rate = limits.maxFramesPerSecond; rate >= 1; --rate) {
        rates += (rates.empty() ? "" : " ") + std::to_string(rate);
    }
    for (const std::string& profile : limits.h264Profiles) {
        profiles += (profiles.empty() ? "" : " ") + profile;
    }
    std::string body =
        "<tr2:GetVideoEncoderConfigurationOptionsResponse><tr2:Options "
        "GovLengthRange=\"" +
        std::to_string(limits.minGovLength) + " " + std::to_string(limits.maxGovLength) +
        "\" FrameRatesSupported=\"" + rates + "\" ProfilesSupported=\"" + profiles +
        "\" ConstantBitRateSupported=\"false\"><tt:Encoding>H264</tt:Encoding>"
        "<tt:QualityRange><tt:Min>" +
        std::to_string(limits.minQuality) + "</tt:Min><tt:Max>" +
        std::to_string(limits.maxQuality) + "</tt:Max></tt:QualityRange>";
    for (const Resolution& size : limits.resolutions) {
        body += "<tt:ResolutionsAvailable><tt:Width>" + std::to_string(size.width) +
                "</tt:Width><tt:Height>" + std::to_string(size.height) +
                "</tt:Height></tt:ResolutionsAvailable>";
    }
    body += "<tt:BitrateRange><tt:Min>" + std::to_string(limits.minBitrateKbps) +
            "</tt:Min><tt:Max>" + std::to_string(limits.maxBitrateKbps) +
            "</tt:Max></tt:BitrateRange></tr2:Options>"
            "</tr2:GetVideoEncoderConfigurationOptionsResponse>";
    call->answer(body);
}

// RTP over UDP or interleaved on the RTSP connection, both from the one
// rtsp:// address; neither multicast nor RTSP tunnelled in HTTP is served.
void getStreamUri(const CallPtr& call) {
    const auto stream = profileNamed(call);
    if (!stream) return;
    // Protocol is required here, and the match is exact, case included. A missing one is refused
    // like an unknown one.
    const std::string protocol = part(call, "Protocol").text();
    if (protocol != "RtspUnicast" && protocol != "RTSP") {
        return call->fault(invalidArgument(
            "ter:InvalidStreamSetup",
            "protocol \"" + protocol + "\" is not served; RtspUnicast and RTSP are"));
    }
    // streamUriOrFault has answered the fault itself when it returns nothing, so there is only the
    // return left to do.
    const std::optional<std::string> uri = streamUriOrFault(call, *stream);
    if (!uri) return;
    // The address becomes XML text, so characters such as "&" have to be escaped.
    call->answer("<tr2:GetStreamUriResponse><tr2:Uri>" + xmlEscape(*uri) +
                 "</tr2:Uri></tr2:GetStreamUriResponse>");
}

void getSnapshotUri(const CallPtr& call) {
    // The profile is only checked for being ours: both get the same /snapshot.jpg address, built
    // on the authority that the call gives.
    if (!profileNamed(call)) return;
    call->answer("<tr2:GetSnapshotUriResponse><tr2:Uri>" +
                 xmlEscape("http://" + call->httpAuthority() + "/snapshot.jpg") +
                 "</tr2:Uri></tr2:GetSnapshotUriResponse>");
}

// Takes optional text and not an element, because GovLength is an attribute while the other
// numbers are child elements. Absent text is a success that leaves the target alone; that is how
// omitted parts keep their value.
bool readNumber(const CallPtr& call, const std::string& name,
                const std::optional<std::string>& text, int& into) {
    if (!text) return true;
    const std::optional<int> number = requestNumber(*text);
    if (!number) {
        call->fault(configModifyFault(name + " \"" + *text + "\" is not a number"));
        return false;
    }
    into = *number;
    return true;
}

// Keeps absent and empty apart: a missing element gives nullopt and keeps the old value, while an
// element that is there but empty goes on to requestNumber.
std::optional<std::string> textOf(const XmlElement& element) {
    if (!element) return std::nullopt;
    return element.text();
}

// Parts left out keep their value, as in the ver10 service.
void setVideoEncoderConfiguration(const CallPtr& call) {
    const XmlElement configuration = part(call, "Configuration");
    const std::string token = configuration.attribute("token").value_or("");
    const auto stream = profileOfEncoder(call->context.settings, token);
    if (!configuration || !stream) {
        return call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token + "\""));
    }
    // A local copy of the current settings, which the request then overwrites part by part. At
    // 1280x720 and 25 frames, a request with only FrameRateLimit 10 ends as 1280x720 and 10
    // frames. A fault on the way drops the copy, so nothing is half changed.
    EncoderSettings wanted = encoderSettingsOf(call->context.settings, *stream);
    const std::string encoding = configuration.childNamed("Encoding").text();
    if (!encoding.empty() && encoding != "H264") {
        return call->fault(configModifyFault("encoding \"" + encoding + "\" is not offered"));
    }
    const XmlElement resolution = configuration.childNamed("Resolution");
    const XmlElement rate = configuration.childNamed("RateControl");
    // The || chain stops at the first number that cannot be read. That readNumber has answered the
    // fault already, so the later ones must not run and answer a second time.
    if (!readNumber(call, "GovLength", configuration.attribute("GovLength"), wanted.govLength) ||
        !readNumber(call, "Width", textOf(resolution.childNamed("Width")), wanted.size.width) ||
        !readNumber(call, "Height", textOf(resolution.childNamed("Height")), wanted.size.height) ||
        !readNumber(call, "Quality", textOf(configuration.childNamed("Quality")), wanted.quality) ||
        !readNumber(call, "FrameRateLimit", textOf(rate.childNamed("FrameRateLimit")),
                    wanted.framesPerSecond) ||
        !readNumber(call, "BitrateLimit", textOf(rate.childNamed("BitrateLimit")),
                    wanted.bitrateKbps)) {
        return;
    }
    if (rate.attribute("ConstantBitRate").value_or("false") == "true") {
        return call->fault(configModifyFault("a constant bit rate is not offered"));
    }
    // Neither the profile name nor the ranges of the numbers are checked in this function;
    // applyEncoderSettings receives them as the client sent them, together with the response text.
    if (const auto profile = configuration.attribute("Profile")) wanted.h264Profile = *profile;
    applyEncoderSettings(call, *stream, wanted, "<tr2:SetVideoEncoderConfigurationResponse/>");
}

// Each row ties an operation to the right it needs and to its handler. GetServiceCapabilities
// alone is marked preAuth, and the one operation that changes something asks for administer.
constexpr OnvifOperation MEDIA2_OPERATIONS[] = {
    {MEDIA2_WSDL_NS, "GetServiceCapabilities", Right::preAuth, getServiceCapabilities},
    {MEDIA2_WSDL_NS, "GetProfiles", Right::read, getProfiles},
    {MEDIA2_WSDL_NS, "GetVideoSourceConfigurations", Right::read, getVideoSourceConfigurations},
    {MEDIA2_WSDL_NS, "GetVideoEncoderConfigurations", Right::read, getVideoEncoderConfigurations},
    {MEDIA2_WSDL_NS, "GetVideoEncoderConfigurationOptions", Right::read,
     getVideoEncoderConfigurationOptions},
    {MEDIA2_WSDL_NS, "GetStreamUri", Right::read, getStreamUri},
    {MEDIA2_WSDL_NS, "GetSnapshotUri", Right::read, getSnapshotUri},
    {MEDIA2_WSDL_NS, "SetVideoEncoderConfiguration", Right::administer,
     setVideoEncoderConfiguration},
};

}  // namespace

// The span points into a constexpr array at namespace scope, so it stays valid for the whole run.
// A new row in the table is included without a change here.
std::span<const OnvifOperation> media2Operations() {
    return MEDIA2_OPERATIONS;
}

// Gives the bare element without a response around it, for embedding in another answer. It uses
// the tr2 and no other prefix, so the enclosing document has to declare that one.
std::string media2CapabilitiesXml() {
    return CAPABILITIES_XML;
}

}  // namespace vzcamd::onvif
