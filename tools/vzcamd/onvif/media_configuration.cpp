// The media service's (ver10) configuration operations: what the encoder
// and the source offer, and the encoder's configuration changed. The
// change goes to the server's encoder store (encoder_configuration.h).
#include <optional>
#include <string>

#include "vzcamd/onvif/encoder_configuration.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

namespace {

// Writes a Min and Max pair. Equal bounds tell the client that the value is fixed:
// intRange("XRange", 0, 0) offers 0 and nothing else.
std::string intRange(const char* element, int low, int high) {
    return std::string("<tt:") + element + "><tt:Min>" + std::to_string(low) + "</tt:Min><tt:Max>" +
           std::to_string(high) + "</tt:Max></tt:" + element + ">";
}

// A profile token, when the request names one, must be ours; else answers
// the fault.
bool profileTokenFits(const CallPtr& call) {
    const XmlElement profile = call->operation().child(MEDIA_WSDL_NS, "ProfileToken");
    if (!profile || isProfileToken(profile.text())) return true;
    call->fault(noProfileFault(profile.text()));
    return false;
}

// The same rule as profileTokenFits, against the one token the caller accepts: a missing token
// passes, a different one is answered with a fault. After false the caller must only return.
bool configurationTokenFits(const CallPtr& call, const char* expected) {
    const XmlElement token = call->operation().child(MEDIA_WSDL_NS, "ConfigurationToken");
    if (!token || token.text() == expected) return true;
    call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token.text() + "\""));
    return false;
}

// The H.264 options, the same inside Extension with the bit rates added.
std::string h264OptionsXml(const EncoderLimits& limits, bool withBitrates) {
    std::string text;
    for (const Resolution& size : limits.resolutions) {
        text += "<tt:ResolutionsAvailable><tt:Width>" + std::to_string(size.width) +
                "</tt:Width><tt:Height>" + std::to_string(size.height) +
                "</tt:Height></tt:ResolutionsAvailable>";
    }
    // The interval range of 1 to 1 goes with setVideoEncoderConfiguration, which refuses any other
    // interval; the two have to change together.
    text += intRange("GovLengthRange", limits.minGovLength, limits.maxGovLength) +
            intRange("FrameRateRange", 1, limits.maxFramesPerSecond) +
            intRange("EncodingIntervalRange", 1, 1);
    for (const std::string& profile : limits.h264Profiles) {
        text += "<tt:H264ProfilesSupported>" + profile + "</tt:H264ProfilesSupported>";
    }
    // Called twice for one answer: false for the plain H264 element, true for the one inside
    // Extension, which is where the bit rates belong.
    if (withBitrates)
        text += intRange("BitrateRange", limits.minBitrateKbps, limits.maxBitrateKbps);
    return text;
}

// The stream whose encoder a request names by ProfileToken or
// ConfigurationToken (both, when given, must agree with one of ours), the
// main stream's when it names neither; else answers the fault.
std::optional<StreamProfile> encoderStreamNamed(const CallPtr& call) {
    const OnvifSettings& s = call->context.settings;
    // The default when the request names nothing. front() needs streamProfiles to give at least
    // one stream.
    std::optional<StreamProfile> stream = streamProfiles(s).front();
    if (const XmlElement profile = call->operation().child(MEDIA_WSDL_NS, "ProfileToken")) {
        stream = profileOfToken(s, profile.text());
        if (!stream) {
            call->fault(noProfileFault(profile.text()));
            return std::nullopt;
        }
    }
    if (const XmlElement token = call->operation().child(MEDIA_WSDL_NS, "ConfigurationToken")) {
        // Needed because stream already holds the default. Without this test, a request with only
        // the second stream's ConfigurationToken would be compared with the main stream and
        // refused, though it contradicts nothing the client said.
        const bool profileGiven = bool(call->operation().child(MEDIA_WSDL_NS, "ProfileToken"));
        std::optional<StreamProfile> named = profileOfEncoder(s, token.text());
        if (!named || (profileGiven && std::string(named->token) != stream->token)) {
            call->fault(
                invalidArgument("ter:NoConfig", "no configuration \"" + token.text() + "\""));
            return std::nullopt;
        }
        // When a profile was given this is the same stream again; when none was, it replaces the
        // default by the one the configuration token names.
        stream = named;
    }
    return stream;
}

// Both H264 blocks are built from the same limits, so they can differ only in the bit rates.
void getVideoEncoderConfigurationOptions(const CallPtr& call) {
    const auto stream = encoderStreamNamed(call);
    if (!stream) return;
    const EncoderLimits limits = encoderLimitsOf(call->context.settings, *stream);
    call->answer("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>" +
                 intRange("QualityRange", limits.minQuality, limits.maxQuality) + "<tt:H264>" +
                 h264OptionsXml(limits, false) + "</tt:H264><tt:Extension><tt:H264>" +
                 h264OptionsXml(limits, true) +
                 "</tt:H264></tt:Extension></trt:Options>"
                 "</trt:GetVideoEncoderConfigurationOptionsResponse>");
}

void getVideoSourceConfigurationOptions(const CallPtr& call) {
    // Each check answers its own fault, so the second must not run after the first has failed.
    if (!profileTokenFits(call)) return;
    if (!configurationTokenFits(call, VIDEO_SOURCE_CONFIGURATION_TOKEN)) return;
    const OnvifSettings& s = call->context.settings;
    // The source is the whole picture: its bounds are fixed.
    call->answer("<trt:GetVideoSourceConfigurationOptionsResponse><trt:Options><tt:BoundsRange>" +
                 intRange("XRange", 0, 0) + intRange("YRange", 0, 0) +
                 intRange("WidthRange", s.videoWidth, s.videoWidth) +
                 intRange("HeightRange", s.videoHeight, s.videoHeight) +
                 "</tt:BoundsRange><tt:VideoSourceTokensAvailable>" + VIDEO_SOURCE_TOKEN +
                 "</tt:VideoSourceTokensAvailable></trt:Options>"
                 "</trt:GetVideoSourceConfigurationOptionsResponse>");
}

// The strict counterpart of profileTokenFits: here the token is required, and a missing one ends
// in the same fault as an unknown one.
bool profileNamed(const CallPtr& call) {
    const std::string token = call->operation().child(MEDIA_WSDL_NS, "ProfileToken").text();
    if (isProfileToken(token)) return true;
    call->fault(noProfileFault(token));
    return false;
}

void getCompatibleVideoEncoderConfigurations(const CallPtr& call) {
    const std::string token = call->operation().child(MEDIA_WSDL_NS, "ProfileToken").text();
    // Looks up the stream itself instead of calling profileNamed, since the answer needs it. Only
    // the profile's own encoder is listed as compatible, not the other stream's.
    const auto stream = profileOfToken(call->context.settings, token);
    if (!stream) return call->fault(noProfileFault(token));
    call->answer("<trt:GetCompatibleVideoEncoderConfigurationsResponse><trt:Configurations" +
                 videoEncoderConfigurationXml(call->context.settings, *stream) +
                 "</trt:Configurations></trt:GetCompatibleVideoEncoderConfigurationsResponse>");
}

void getCompatibleVideoSourceConfigurations(const CallPtr& call) {
    // The profile is checked but does not shape the answer, because all profiles share one source
    // configuration.
    if (!profileNamed(call)) return;
    call->answer("<trt:GetCompatibleVideoSourceConfigurationsResponse><trt:Configurations" +
                 videoSourceConfigurationXml(call->context.settings) +
                 "</trt:Configurations></trt:GetCompatibleVideoSourceConfigurationsResponse>");
}

// One encoder for each stream, shared by every RTSP viewer of /live and of
// /sub.
void getGuaranteedNumberOfVideoEncoderInstances(const CallPtr& call) {
    // The token asked for is that of the source configuration, not of an encoder, and it is
    // required: leaving it out is a fault.
    const std::string token = call->operation().child(MEDIA_WSDL_NS, "ConfigurationToken").text();
    if (token != VIDEO_SOURCE_CONFIGURATION_TOKEN) {
        return call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token + "\""));
    }
    // The counts are literals, one encoder for each of the two streams. They do not follow
    // streamProfiles, so another stream means changing them here.
    call->answer(
        "<trt:GetGuaranteedNumberOfVideoEncoderInstancesResponse><trt:TotalNumber>2"
        "</trt:TotalNumber><trt:H264>2</trt:H264>"
        "</trt:GetGuaranteedNumberOfVideoEncoderInstancesResponse>");
}

// A part of the request's configuration read into the settings; false
// (with the fault answered) when it is there and not a number.
bool readNumber(const CallPtr& call, const XmlElement& element, int& into) {
    // A missing element counts as success and leaves the target untouched, so the caller's current
    // value survives.
    if (!element) return true;
    const std::optional<int> number = requestNumber(element.text());
    if (!number) {
        call->fault(configModifyFault(std::string(element.localName()) + " \"" + element.text() +
                                      "\" is not a number"));
        return false;
    }
    into = *number;
    return true;
}

// Parts left out keep their value; Name, UseCount, Multicast and
// SessionTimeout are the profile's and are not changed.
void setVideoEncoderConfiguration(const CallPtr& call) {
    const XmlElement configuration = call->operation().child(MEDIA_WSDL_NS, "Configuration");
    const std::string token = configuration.attribute("token").value_or("");
    // Encoders are found by their own token, not by a profile's. A missing Configuration and an
    // unknown token end in the same NoConfig fault.
    const auto stream = profileOfEncoder(call->context.settings, token);
    if (!configuration || !stream) {
        return call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token + "\""));
    }
    // The request is laid over a copy of the current settings. If only BitrateLimit is sent, the
    // size, rate, quality and GOV length go back as they were; a fault further down leaves the
    // stored settings alone.
    EncoderSettings wanted = encoderSettingsOf(call->context.settings, *stream);
    const std::string encoding = configuration.childNamed("Encoding").text();
    // A missing or empty Encoding is accepted as no change.
    if (!encoding.empty() && encoding != "H264") {
        return call->fault(configModifyFault("encoding \"" + encoding + "\" is not offered"));
    }
    const XmlElement resolution = configuration.childNamed("Resolution");
    const XmlElement rate = configuration.childNamed("RateControl");
    const XmlElement h264 = configuration.childNamed("H264");
    // EncoderSettings is not given the interval; it is read only to be judged below. Starting at 1
    // lets a request without EncodingInterval pass.
    int interval = 1;
    // The chain ends at the first unreadable number, whose readNumber has answered the fault, so a
    // request with several bad numbers still gets one answer. GovLength is read from inside H264
    // here, while Media2 has it as an attribute of the configuration.
    if (!readNumber(call, resolution.childNamed("Width"), wanted.size.width) ||
        !readNumber(call, resolution.childNamed("Height"), wanted.size.height) ||
        !readNumber(call, configuration.childNamed("Quality"), wanted.quality) ||
        !readNumber(call, rate.childNamed("FrameRateLimit"), wanted.framesPerSecond) ||
        !readNumber(call, rate.childNamed("EncodingInterval"), interval) ||
        !readNumber(call, rate.childNamed("BitrateLimit"), wanted.bitrateKbps) ||
        !readNumber(call, h264.childNamed("GovLength"), wanted.govLength)) {
        return;
    }
    // Runs after the chain because only then is the interval known to be a number. An interval of
    // 2, say, would mean encoding every second frame, and is refused instead of ignored.
    if (interval != 1) {
        return call->fault(configModifyFault("encoding interval " + std::to_string(interval) +
                                             " is not offered; every frame is encoded"));
    }
    // Replaced only if the element is there; otherwise the current profile stays. The name is not
    // compared with the offered ones in this function.
    if (const XmlElement profile = h264.childNamed("H264Profile")) {
        wanted.h264Profile = profile.text();
    }
    applyEncoderSettings(call, *stream, wanted, "<trt:SetVideoEncoderConfigurationResponse/>");
}

// The reading operations need Right::read; the one that changes the encoder needs
// Right::administer.
constexpr OnvifOperation MEDIA_CONFIGURATION_OPERATIONS[] = {
    {MEDIA_WSDL_NS, "GetVideoEncoderConfigurationOptions", Right::read,
     getVideoEncoderConfigurationOptions},
    {MEDIA_WSDL_NS, "GetVideoSourceConfigurationOptions", Right::read,
     getVideoSourceConfigurationOptions},
    {MEDIA_WSDL_NS, "GetCompatibleVideoEncoderConfigurations", Right::read,
     getCompatibleVideoEncoderConfigurations},
    {MEDIA_WSDL_NS, "GetCompatibleVideoSourceConfigurations", Right::read,
     getCompatibleVideoSourceConfigurations},
    {MEDIA_WSDL_NS, "GetGuaranteedNumberOfVideoEncoderInstances", Right::read,
     getGuaranteedNumberOfVideoEncoderInstances},
    {MEDIA_WSDL_NS, "SetVideoEncoderConfiguration", Right::administer,
     setVideoEncoderConfiguration},
};

}  // namespace

// A view of the static table, valid for the whole run and owned by nobody who receives it.
std::span<const OnvifOperation> mediaConfigurationOperations() {
    return MEDIA_CONFIGURATION_OPERATIONS;
}

}  // namespace vzcamd::onvif
