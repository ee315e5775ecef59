// The media service (ver10): the main and the sub stream's profiles and
// their parts, and the URLs of their RTSP streams and of the JPEG snapshot
// that the video front end serves.
#include <optional>

#include "vzcamd/onvif/encoder_configuration.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"
#include "vzcamd/onvif/onvif_profile.h"

namespace vzcamd::onvif {

namespace {

// Looks the child up by namespace as well as by name, so a child of the same name in another
// namespace is not the one that is read.
std::string childText(const CallPtr& call, const char* name) {
    return call->operation().child(MEDIA_WSDL_NS, name).text();
}

// The stream of the request's ProfileToken; else answers the fault.
std::optional<StreamProfile> profileNamed(const CallPtr& call) {
    // Kept in a local because it is used twice: for the lookup and, when that finds nothing, for
    // the fault that names it.
    const std::string token = childText(call, "ProfileToken");
    if (auto stream = profileOfToken(call->context.settings, token)) return stream;
    // The fault is the whole reply. A caller that gets nullopt must return without answering
    // again.
    call->fault(noProfileFault(token));
    return std::nullopt;
}

// A configuration token, when the request names one, must be ours.
bool configurationNamed(const CallPtr& call, const char* expected) {
    const XmlElement token = call->operation().child(MEDIA_WSDL_NS, "ConfigurationToken");
    // A request without a token passes, as there is only one configuration it could mean. Only a
    // token that differs from the expected one is refused.
    if (!token || token.text() == expected) return true;
    call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token.text() + "\""));
    return false;
}

// Strings together one Profiles element for each stream, in the order streamProfiles gives them,
// and sends them as a single answer.
void getProfiles(const CallPtr& call) {
    std::string profiles;
    for (const StreamProfile& stream : streamProfiles(call->context.settings)) {
        // The opening tag stops after its name, so what profileXml returns has to start with the
        // attributes and the closing bracket, then the content. The other XML helpers in these
        // handlers are used the same way.
        profiles +=
            "<trt:Profiles" + profileXml(call->context.settings, stream) + "</trt:Profiles>";
    }
    call->answer("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
}

void getProfile(const CallPtr& call) {
    const auto stream = profileNamed(call);
    // profileNamed has already answered with the fault here.
    if (!stream) return;
    call->answer("<trt:GetProfileResponse><trt:Profile" +
                 profileXml(call->context.settings, *stream) +
                 "</trt:Profile></trt:GetProfileResponse>");
}

// The source is built from the settings alone, with no stream passed in, so the answer holds one
// source however many profiles there are.
void getVideoSources(const CallPtr& call) {
    call->answer("<trt:GetVideoSourcesResponse><trt:VideoSources" +
                 videoSourceXml(call->context.settings) +
                 "</trt:VideoSources></trt:GetVideoSourcesResponse>");
}

// A list with a single entry, made by the same helper as getVideoSourceConfiguration. Only the
// element name differs, plural here and singular there, so a change to the helper shows in both
// answers.
void getVideoSourceConfigurations(const CallPtr& call) {
    call->answer("<trt:GetVideoSourceConfigurationsResponse><trt:Configurations" +
                 videoSourceConfigurationXml(call->context.settings) +
                 "</trt:Configurations></trt:GetVideoSourceConfigurationsResponse>");
}

void getVideoSourceConfiguration(const CallPtr& call) {
    if (!configurationNamed(call, VIDEO_SOURCE_CONFIGURATION_TOKEN)) return;
    call->answer("<trt:GetVideoSourceConfigurationResponse><trt:Configuration" +
                 videoSourceConfigurationXml(call->context.settings) +
                 "</trt:Configuration></trt:GetVideoSourceConfigurationResponse>");
}

// Encoder configurations belong to the streams, unlike the video source configuration, so this
// list has one entry for each stream.
void getVideoEncoderConfigurations(const CallPtr& call) {
    std::string configurations;
    for (const StreamProfile& stream : streamProfiles(call->context.settings)) {
        configurations += "<trt:Configurations" +
                          videoEncoderConfigurationXml(call->context.settings, stream) +
                          "</trt:Configurations>";
    }
    call->answer("<trt:GetVideoEncoderConfigurationsResponse>" + configurations +
                 "</trt:GetVideoEncoderConfigurationsResponse>");
}

// The encoder configuration a request names (ConfigurationToken), the main
// stream's when it names none; else answers the fault.
std::optional<StreamProfile> encoderNamed(const CallPtr& call) {
    const XmlElement token = call->operation().child(MEDIA_WSDL_NS, "ConfigurationToken");
    // Relies on streamProfiles returning at least one entry and on the main stream being the
    // first; a change to that order would change this default.
    if (!token) return streamProfiles(call->context.settings).front();
    if (auto stream = profileOfEncoder(call->context.settings, token.text())) return stream;
    call->fault(invalidArgument("ter:NoConfig", "no configuration \"" + token.text() + "\""));
    return std::nullopt;
}

void getVideoEncoderConfiguration(const CallPtr& call) {
    const auto stream = encoderNamed(call);
    if (!stream) return;
    call->answer("<trt:GetVideoEncoderConfigurationResponse><trt:Configuration" +
                 videoEncoderConfigurationXml(call->context.settings, *stream) +
                 "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>");
}

// Shared by the stream and the snapshot answers. Both flags false and a zero timeout tell the
// client that the address does not expire. The address is escaped because it becomes XML text: an
// & in a query would otherwise make the answer malformed.
std::string mediaUriXml(const std::string& uri) {
    return "<trt:MediaUri><tt:Uri>" + xmlEscape(uri) +
           "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
           "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
           "</trt:MediaUri>";
}

// The RTSP server sends RTP over UDP unicast or interleaved on its TCP
// connection, both from the one rtsp:// address; it has no multicast. HTTP
// is answered with the same address: node-onvif asks for it and then plays
// RTSP from it, as the address is all a client needs.
std::optional<std::string> unservedSetup(const XmlElement& setup) {
    // The result is an objection, so nullopt means the setup can be served. A request without a
    // StreamSetup has nothing to object to.
    if (!setup) return std::nullopt;
    const std::string stream = setup.childNamed("Stream").text();
    // Only a value that is given and differs is refused: "RTP-Multicast" yields a reason, an empty
    // Stream goes on to the protocol check.
    if (!stream.empty() && stream != "RTP-Unicast") {
        return "stream \"" + stream + "\" is not served; only RTP-Unicast is";
    }
    const std::string protocol = setup.childNamed("Transport").childNamed("Protocol").text();
    if (!protocol.empty() && protocol != "UDP" && protocol != "TCP" && protocol != "RTSP" &&
        protocol != "HTTP") {
        return "transport \"" + protocol + "\" is not served; UDP, TCP, RTSP and HTTP are";
    }
    return std::nullopt;
}

// Checks the profile, then the setup, then asks for the address. The first step that fails ends
// the call, so one request gets one reply.
void getStreamUri(const CallPtr& call) {
    const auto stream = profileNamed(call);
    if (!stream) return;
    if (const auto why = unservedSetup(call->operation().childNamed("StreamSetup"))) {
        return call->fault(invalidArgument("ter:InvalidStreamSetup", *why));
    }
    // Nothing is answered below when there is no address, so streamUriOrFault has to have sent the
    // fault itself.
    const std::optional<std::string> uri = streamUriOrFault(call, *stream);
    if (!uri) return;
    call->answer("<trt:GetStreamUriResponse>" + mediaUriXml(*uri) + "</trt:GetStreamUriResponse>");
}

// The token is checked but the stream it names is not used: the main and the sub profile get the
// same snapshot address.
void getSnapshotUri(const CallPtr& call) {
    if (!profileNamed(call)) return;
    call->answer("<trt:GetSnapshotUriResponse>" +
                 mediaUriXml("http://" + call->httpAuthority() + "/snapshot.jpg") +
                 "</trt:GetSnapshotUriResponse>");
}

// The handlers have internal linkage, so a row in this table is what makes one reachable from
// outside. Each row needs only the read right, as the handlers build answers from the settings and
// change none of them.
constexpr OnvifOperation MEDIA_OPERATIONS[] = {
    {MEDIA_WSDL_NS, "GetProfiles", Right::read, getProfiles},
    {MEDIA_WSDL_NS, "GetProfile", Right::read, getProfile},
    {MEDIA_WSDL_NS, "GetVideoSources", Right::read, getVideoSources},
    {MEDIA_WSDL_NS, "GetVideoSourceConfigurations", Right::read, getVideoSourceConfigurations},
    {MEDIA_WSDL_NS, "GetVideoSourceConfiguration", Right::read, getVideoSourceConfiguration},
    {MEDIA_WSDL_NS, "GetVideoEncoderConfigurations", Right::read, getVideoEncoderConfigurations},
    {MEDIA_WSDL_NS, "GetVideoEncoderConfiguration", Right::read, getVideoEncoderConfiguration},
    {MEDIA_WSDL_NS, "GetStreamUri", Right::read, getStreamUri},
    {MEDIA_WSDL_NS, "GetSnapshotUri", Right::read, getSnapshotUri},
};

}  // namespace

// The span refers to the table without copying it. The table has static storage, so the span stays
// valid for as long as the program runs.
std::span<const OnvifOperation> mediaOperations() {
    return MEDIA_OPERATIONS;
}

}  // namespace vzcamd::onvif
