/*
 * Writes the XML that describes the two stream profiles, their video source, their encoders and
 * the PTZ configuration and node. The settings are the input: streamProfiles turns them into a
 * small table, the lookups search it by token, and the writers put table entries and fixed tokens
 * into text. Larger elements are put together from smaller ones, with profileXml taking in the
 * source, encoder and PTZ configurations. Nothing is kept between calls, so each answer shows the
 * settings as they are when it is written.
 */
#include "vzcamd/onvif/onvif_profile.h"

#include "vzcamd/camera_control.h"
#include "vzcamd/onvif/encoder_configuration.h"
#include "vzcamd/onvif/ptz_spaces.h"

namespace vzcamd::onvif {

namespace {

// The element name is used for both the opening and the closing tag, and the limits go through
// numberText, so -1 is written as "-1" and not "-1.000000".
std::string range(const char* element, double low, double high) {
    return std::string("<tt:") + element + "><tt:Min>" + numberText(low) + "</tt:Min><tt:Max>" +
           numberText(high) + "</tt:Max></tt:" + element + ">";
}

// Both axes get the same limits: -1 and 1 with twoAxes give an XRange and a YRange from -1 to 1.
// Without twoAxes only the XRange is written, which is how a zoom space looks.
std::string space(const char* element, const char* uri, double low, double high, bool twoAxes) {
    std::string text = std::string("<tt:") + element + "><tt:URI>" + uri + "</tt:URI>" +
                       range("XRange", low, high);
    if (twoAxes) text += range("YRange", low, high);
    return text + "</tt:" + element + ">";
}

std::string resolutionXml(int width, int height) {
    return "<tt:Width>" + std::to_string(width) + "</tt:Width><tt:Height>" +
           std::to_string(height) + "</tt:Height>";
}

}  // namespace

// The table is built for each call because the sizes come from the settings. Its texts are
// pointers to constants, so a copied entry stays valid after the table is gone.
std::vector<StreamProfile> streamProfiles(const OnvifSettings& s) {
    return {{PROFILE_TOKEN, VIDEO_ENCODER_CONFIGURATION_TOKEN, "camera", "/live", s.videoWidth,
             s.videoHeight},
            {SUB_PROFILE_TOKEN, SUB_ENCODER_CONFIGURATION_TOKEN, "camera sub stream", "/sub",
             s.subWidth, s.subHeight}};
}

std::optional<StreamProfile> profileOfToken(const OnvifSettings& s, const std::string& token) {
    for (const StreamProfile& stream : streamProfiles(s)) {
        // Compares the characters, not the pointers, since one side is a std::string. The entry is
        // returned as a copy because the list it comes from ends with the loop.
        if (token == stream.token) return stream;
    }
    return std::nullopt;
}

std::optional<StreamProfile> profileOfEncoder(const OnvifSettings& s, const std::string& token) {
    for (const StreamProfile& stream : streamProfiles(s)) {
        if (token == stream.encoderToken) return stream;
    }
    return std::nullopt;
}

std::string videoSourceXml(const OnvifSettings& s) {
    // The text starts with a space and an attribute because the caller has left its opening tag
    // unfinished; the closing bracket of that tag is written here.
    return std::string(" token=\"") + VIDEO_SOURCE_TOKEN + "\"><tt:Framerate>" +
           std::to_string(s.videoRate) + "</tt:Framerate><tt:Resolution>" +
           resolutionXml(s.videoWidth, s.videoHeight) + "</tt:Resolution>";
}

std::string videoSourceConfigurationXml(const OnvifSettings& s) {
    // UseCount is 2 because both profiles refer to this one configuration. The bounds are those of
    // the main stream, also when the sub stream's profile is being written.
    return std::string(" token=\"") + VIDEO_SOURCE_CONFIGURATION_TOKEN +
           "\"><tt:Name>camera</tt:Name><tt:UseCount>2</tt:UseCount><tt:SourceToken>" +
           VIDEO_SOURCE_TOKEN + "</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"" +
           std::to_string(s.videoWidth) + "\" height=\"" + std::to_string(s.videoHeight) + "\"/>";
}

std::string videoEncoderConfigurationXml(const OnvifSettings& s, const StreamProfile& stream) {
    // Size, quality, rate and the rest come from encoderSettingsOf rather than from the width and
    // height in the stream entry. UseCount is 1, as each encoder token belongs to a single
    // profile.
    const EncoderSettings e = encoderSettingsOf(s, stream);
    return std::string(" token=\"") + stream.encoderToken + "\"><tt:Name>H.264 " + stream.name +
           "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
           "<tt:Resolution>" +
           resolutionXml(e.size.width, e.size.height) + "</tt:Resolution><tt:Quality>" +
           std::to_string(e.quality) + "</tt:Quality><tt:RateControl><tt:FrameRateLimit>" +
           std::to_string(e.framesPerSecond) +
           "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>" +
           std::to_string(e.bitrateKbps) +
           "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>" +
           std::to_string(e.govLength) + "</tt:GovLength><tt:H264Profile>" + e.h264Profile +
           "</tt:H264Profile></tt:H264><tt:Multicast>"
           "<tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"
           "</tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
           "</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>";
}

std::string ptzConfigurationXml(const OnvifSettings& s) {
    PtzDefaults defaults;
    // Without tours the default-constructed values are used. A speed that is not set is written as
    // 1 and a timeout that is not set as PT10S; a speed of 0.5 is written as "0.5" for both pan
    // and tilt, while the zoom speed below stays 1.
    if (s.tours != nullptr) defaults = s.tours->defaults();
    const std::string speed = numberText(defaults.speed.value_or(1));
    const std::string timeout = defaults.timeout ? durationText(defaults.timeout->count())
                                                 : std::string(DEFAULT_PTZ_TIMEOUT);
    return std::string(" token=\"") + PTZ_CONFIGURATION_TOKEN +
           "\"><tt:Name>PTZ</tt:Name><tt:UseCount>2</tt:UseCount><tt:NodeToken>" + PTZ_NODE_TOKEN +
           "</tt:NodeToken>"
           // The schema's own spelling: "Pant".
           "<tt:DefaultAbsolutePantTiltPositionSpace>" +
           PAN_TILT_POSITION_SPACE + "</tt:DefaultAbsolutePantTiltPositionSpace>" +
           "<tt:DefaultAbsoluteZoomPositionSpace>" + ZOOM_POSITION_SPACE +
           "</tt:DefaultAbsoluteZoomPositionSpace><tt:DefaultRelativePanTiltTranslationSpace>" +
           PAN_TILT_TRANSLATION_SPACE +
           "</tt:DefaultRelativePanTiltTranslationSpace><tt:DefaultRelativeZoomTranslationSpace>" +
           ZOOM_TRANSLATION_SPACE +
           "</tt:DefaultRelativeZoomTranslationSpace><tt:DefaultContinuousPanTiltVelocitySpace>" +
           PAN_TILT_VELOCITY_SPACE +
           "</tt:DefaultContinuousPanTiltVelocitySpace><tt:DefaultContinuousZoomVelocitySpace>" +
           ZOOM_VELOCITY_SPACE +
           "</tt:DefaultContinuousZoomVelocitySpace><tt:DefaultPTZSpeed><tt:PanTilt x=\"" + speed +
           "\" y=\"" + speed + "\" space=\"" + PAN_TILT_SPEED_SPACE +
           "\"/><tt:Zoom x=\"1\" space=\"" + ZOOM_SPEED_SPACE +
           "\"/></tt:DefaultPTZSpeed><tt:DefaultPTZTimeout>" + timeout +
           "</tt:DefaultPTZTimeout><tt:PanTiltLimits><tt:Range><tt:URI>" + PAN_TILT_POSITION_SPACE +
           "</tt:URI>" + range("XRange", -1, 1) + range("YRange", -1, 1) +
           "</tt:Range></tt:PanTiltLimits><tt:ZoomLimits><tt:Range>" + "<tt:URI>" +
           ZOOM_POSITION_SPACE + "</tt:URI>" + range("XRange", 0, 1) +
           "</tt:Range></tt:ZoomLimits>";
}

// Pan and tilt positions run from -1 to 1 and zoom positions from 0 to 1. Translations and
// velocities carry a direction in their sign, hence -1 to 1 for zoom too, whereas speeds are
// magnitudes from 0 to 1 on a single axis. The position ranges have to agree with the limits in
// ptzConfigurationXml, which writes them separately.
std::string ptzSpacesXml() {
    return space("AbsolutePanTiltPositionSpace", PAN_TILT_POSITION_SPACE, -1, 1, true) +
           space("AbsoluteZoomPositionSpace", ZOOM_POSITION_SPACE, 0, 1, false) +
           space("RelativePanTiltTranslationSpace", PAN_TILT_TRANSLATION_SPACE, -1, 1, true) +
           space("RelativeZoomTranslationSpace", ZOOM_TRANSLATION_SPACE, -1, 1, false) +
           space("ContinuousPanTiltVelocitySpace", PAN_TILT_VELOCITY_SPACE, -1, 1, true) +
           space("ContinuousZoomVelocitySpace", ZOOM_VELOCITY_SPACE, -1, 1, false) +
           space("PanTiltSpeedSpace", PAN_TILT_SPEED_SPACE, 0, 1, false) +
           space("ZoomSpeedSpace", ZOOM_SPEED_SPACE, 0, 1, false);
}

std::string ptzNodeXml() {
    return std::string(" token=\"") + PTZ_NODE_TOKEN +
           "\" FixedHomePosition=\"true\"><tt:Name>camera head</tt:Name><tt:SupportedPTZSpaces>" +
           ptzSpacesXml() + "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>" +
           std::to_string(VZ_PRESET_COUNT) +
           "</tt:MaximumNumberOfPresets><tt:HomeSupported>true</tt:HomeSupported>" +
           presetTourSupportXml();
}

// Each part brings its own attributes and closing bracket, so the opening names here are left
// without one; adding it would break the XML. Between the two profiles only the token, the name
// and the encoder part differ. fixed="true" tells clients that the profile cannot be deleted.
std::string profileXml(const OnvifSettings& s, const StreamProfile& stream) {
    return std::string(" token=\"") + stream.token + "\" fixed=\"true\"><tt:Name>" + stream.name +
           "</tt:Name><tt:VideoSourceConfiguration" + videoSourceConfigurationXml(s) +
           "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration" +
           videoEncoderConfigurationXml(s, stream) +
           "</tt:VideoEncoderConfiguration><tt:PTZConfiguration" + ptzConfigurationXml(s) +
           "</tt:PTZConfiguration>";
}

}  // namespace vzcamd::onvif
