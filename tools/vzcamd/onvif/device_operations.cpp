// The device service: time (answered without a user, as clients ask it
// first to align their tokens), capabilities and services with the other
// services' addresses, identity, scopes and the network interface.
#include <unistd.h>

#include <ctime>

#include "tools/vzcam_version.h"
#include "vzcamd/onvif/device_scopes.h"
#include "vzcamd/onvif/network_interface.h"
#include "vzcamd/onvif/onvif_call.h"
#include "vzcamd/onvif/onvif_namespaces.h"

namespace vzcamd::onvif {

namespace {

std::string serviceUrl(const CallPtr& call, const char* service) {
    return "http://" + xmlEscape(call->httpAuthority()) + "/onvif/" + service;
}

// The value goes in unescaped. That suits the numbers dateTimeXml passes; free text would have to
// go through xmlEscape first.
std::string element(const char* name, const std::string& value) {
    return std::string("<tt:") + name + ">" + value + "</tt:" + name + ">";
}

// tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 come out as 2025 and 1.
// The numbers are not padded with zeros.
std::string dateTimeXml(const std::tm& t) {
    return "<tt:Time>" + element("Hour", std::to_string(t.tm_hour)) +
           element("Minute", std::to_string(t.tm_min)) +
           element("Second", std::to_string(t.tm_sec)) + "</tt:Time><tt:Date>" +
           element("Year", std::to_string(t.tm_year + 1900)) +
           element("Month", std::to_string(t.tm_mon + 1)) +
           element("Day", std::to_string(t.tm_mday)) + "</tt:Date>";
}

void getSystemDateAndTime(const CallPtr& call) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The _r form writes into our own tm; plain gmtime shares one buffer between all callers in
    // the process.
    gmtime_r(&now, &utc);
    // The zone is given as UTC0, so the local time has to be the same as the UTC time. A real
    // local time here would contradict the zone and mislead clients that work out an offset from
    // the two.
    call->answer(
        "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual"
        "</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>"
        "UTC0</tt:TZ></tt:TimeZone><tt:UTCDateTime>" +
        dateTimeXml(utc) + "</tt:UTCDateTime><tt:LocalDateTime>" + dateTimeXml(utc) +
        "</tt:LocalDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
}

// The older, element-wise form of what DEVICE_SERVICE_CAPABILITIES says in attributes. The two are
// written out separately, so a capability that changes has to be changed in both, or
// GetCapabilities and GetServices will disagree.
std::string deviceCapabilitiesXml(const CallPtr& call) {
    return "<tt:Device><tt:XAddr>" + serviceUrl(call, "device_service") +
           "</tt:XAddr><tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
           "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false"
           "</tt:DynDNS></tt:Network><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
           "<tt:DiscoveryBye>true</tt:DiscoveryBye><tt:RemoteDiscovery>false"
           "</tt:RemoteDiscovery><tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false"
           "</tt:SystemLogging><tt:FirmwareUpgrade>false</tt:FirmwareUpgrade>"
           "<tt:SupportedVersions><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor>"
           "</tt:SupportedVersions></tt:System><tt:Security><tt:TLS1.1>false</tt:TLS1.1>"
           "<tt:TLS1.2>false</tt:TLS1.2><tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration>"
           "<tt:AccessPolicyConfig>false</tt:AccessPolicyConfig><tt:X.509Token>false"
           "</tt:X.509Token><tt:SAMLToken>false</tt:SAMLToken><tt:KerberosToken>false"
           "</tt:KerberosToken><tt:RELToken>false</tt:RELToken></tt:Security></tt:Device>";
}

// The pull-point and subscription flags are repeated in EVENTS_SERVICE_CAPABILITIES and must match
// it.
std::string eventsCapabilitiesXml(const CallPtr& call) {
    return "<tt:Events><tt:XAddr>" + serviceUrl(call, "event_service") +
           "</tt:XAddr><tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport>"
           "<tt:WSPullPointSupport>true</tt:WSPullPointSupport>"
           "<tt:WSPausableSubscriptionManagerInterfaceSupport>false"
           "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>";
}

std::string imagingCapabilitiesXml(const CallPtr& call) {
    return "<tt:Imaging><tt:XAddr>" + serviceUrl(call, "imaging_service") +
           "</tt:XAddr></tt:Imaging>";
}

// The three transport flags appear again in MEDIA_SERVICE_CAPABILITIES and must stay the same
// there.
std::string mediaCapabilitiesXml(const CallPtr& call) {
    return "<tt:Media><tt:XAddr>" + serviceUrl(call, "media_service") +
           "</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
           "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
           "</tt:StreamingCapabilities></tt:Media>";
}

std::string ptzCapabilitiesXml(const CallPtr& call) {
    return "<tt:PTZ><tt:XAddr>" + serviceUrl(call, "ptz_service") + "</tt:XAddr></tt:PTZ>";
}

// Category may be given more than once; each is answered, in the schema's
// order. A category of a service this device has not is refused whole, as
// clients take the refusal to mean the service is missing.
void getCapabilities(const CallPtr& call) {
    // The loop only sets flags and the body is written afterwards, so a category given twice is
    // answered once, and PTZ followed by Device still comes out as Device, then PTZ.
    bool all = false, device = false, events = false, imaging = false, media = false, ptz = false;
    // Tells a request without any Category from one with some, since the former means everything.
    bool any = false;
    for (const XmlElement& category : call->operation().children()) {
        if (category.localName() != "Category") continue;
        any = true;
        const std::string name = category.text();
        if (name == "All") {
            all = true;
        } else if (name == "Device") {
            device = true;
        } else if (name == "Events") {
            events = true;
        } else if (name == "Imaging") {
            imaging = true;
        } else if (name == "Media") {
            media = true;
        } else if (name == "PTZ") {
            ptz = true;
        } else {
            // Leaves before any part of an answer has been sent, so a known category next to an
            // unknown one gets the fault alone.
            return call->fault(receiverFault({"ter:ActionNotSupported", "ter:NoSuchService"},
                                             "no " + name + " service on this device"));
        }
    }
    // All wins over whatever is named beside it: All with Device still answers all five.
    if (!any || all) device = events = imaging = media = ptz = true;
    std::string body = "<tds:GetCapabilitiesResponse><tds:Capabilities>";
    if (device) body += deviceCapabilitiesXml(call);
    if (events) body += eventsCapabilitiesXml(call);
    if (imaging) body += imagingCapabilitiesXml(call);
    if (media) body += mediaCapabilitiesXml(call);
    if (ptz) body += ptzCapabilitiesXml(call);
    call->answer(body + "</tds:Capabilities></tds:GetCapabilitiesResponse>");
}

// The capabilities each service reports of itself, in its own namespace.
constexpr const char* DEVICE_SERVICE_CAPABILITIES =
    "<tds:Capabilities><tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" "
    "IPVersion6=\"false\" DynDNS=\"false\"/><tds:Security UsernameToken=\"true\" "
    "HttpDigest=\"true\"/><tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"true\" "
    "RemoteDiscovery=\"false\" SystemBackup=\"false\" SystemLogging=\"false\" "
    "FirmwareUpgrade=\"false\"/></tds:Capabilities>";
constexpr const char* MEDIA_SERVICE_CAPABILITIES =
    "<trt:Capabilities SnapshotUri=\"true\" Rotation=\"false\"><trt:ProfileCapabilities "
    "MaximumNumberOfProfiles=\"1\"/><trt:StreamingCapabilities RTPMulticast=\"false\" "
    "RTP_TCP=\"true\" RTP_RTSP_TCP=\"true\"/></trt:Capabilities>";
constexpr const char* PTZ_SERVICE_CAPABILITIES =
    "<tptz:Capabilities EFlip=\"false\" Reverse=\"false\" GetCompatibleConfigurations=\"false\" "
    "MoveStatus=\"true\" StatusPosition=\"true\"/>";
constexpr const char* EVENTS_SERVICE_CAPABILITIES =
    "<tev:Capabilities WSSubscriptionPolicySupport=\"false\" WSPullPointSupport=\"true\" "
    "WSPausableSubscriptionManagerInterfaceSupport=\"false\" MaxNotificationProducers=\"16\" "
    "MaxPullPoints=\"16\" PersistentNotificationStorage=\"false\"/>";
constexpr const char* IMAGING_SERVICE_CAPABILITIES =
    "<timg:Capabilities ImageStabilization=\"false\"/>";

// One row serves two operations: GetServices walks through all the rows, and
// GetServiceCapabilities picks the one whose namespace is that of the request.
struct ServiceEntry {
    const char* ns;
    // The last part of the address, which serviceUrl puts behind /onvif/.
    const char* path;
    // Must begin with "<", the prefix and a colon, because getServiceCapabilities cuts the prefix
    // out of this text. The prefix is not declared here, so the surrounding answer has to bind it.
    const char* capabilities;
};

// The order here is the order in the GetServices answer. Media2 has no row because its
// capabilities come from a function and not from a constant; getServices adds it after the loop.
constexpr ServiceEntry SERVICES[] = {
    {DEVICE_WSDL_NS, "device_service", DEVICE_SERVICE_CAPABILITIES},
    {MEDIA_WSDL_NS, "media_service", MEDIA_SERVICE_CAPABILITIES},
    {PTZ_WSDL_NS, "ptz_service", PTZ_SERVICE_CAPABILITIES},
    {IMAGING_WSDL_NS, "imaging_service", IMAGING_SERVICE_CAPABILITIES},
    {EVENTS_WSDL_NS, "event_service", EVENTS_SERVICE_CAPABILITIES},
};

void getServices(const CallPtr& call) {
    const bool withCapabilities =
        call->operation().childNamed("IncludeCapability").text() == "true";
    std::string body = "<tds:GetServicesResponse>";
    for (const ServiceEntry& service : SERVICES) {
        body += std::string("<tds:Service><tds:Namespace>") + service.ns +
                "</tds:Namespace><tds:XAddr>" + serviceUrl(call, service.path) + "</tds:XAddr>";
        if (withCapabilities) {
            // The outer element belongs to GetServices and the service's own root element goes
            // inside it, so for the device service two tds:Capabilities are nested.
            body +=
                std::string("<tds:Capabilities>") + service.capabilities + "</tds:Capabilities>";
        }
        body +=
            "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version>"
            "</tds:Service>";
    }
    // Media2 answers its own capabilities (media2_operations.cpp).
    body += std::string("<tds:Service><tds:Namespace>") + MEDIA2_WSDL_NS +
            "</tds:Namespace><tds:XAddr>" + serviceUrl(call, "media2_service") + "</tds:XAddr>";
    // Follows the same switch as the rows above, so that either all services show their
    // capabilities or none does.
    if (withCapabilities)
        body += "<tds:Capabilities>" + media2CapabilitiesXml() + "</tds:Capabilities>";
    body +=
        "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version>"
        "</tds:Service>";
    call->answer(body + "</tds:GetServicesResponse>");
}

void getServiceCapabilities(const CallPtr& call) {
    // The same operation name exists in several services, and the namespace of the request's
    // element is what tells them apart, so one handler can serve them all.
    const std::string_view ns = call->operation().namespaceUri();
    // An answer is given only on a match. Every namespace this handler is registered under in
    // DEVICE_OPERATIONS therefore needs a row in SERVICES, or the call would end without a reply.
    for (const ServiceEntry& service : SERVICES) {
        if (ns != service.ns) continue;
        // The answer's prefix is the service's own: tds, trt, tptz, timg.
        const std::string capabilities = service.capabilities;
        // Takes what stands between the "<" and the first colon: in "<tptz:Capabilities" the colon
        // is at 5, so four characters from position 1 give "tptz".
        const std::string prefix = capabilities.substr(1, capabilities.find(':') - 1);
        call->answer("<" + prefix + ":GetServiceCapabilitiesResponse>" + capabilities + "</" +
                     prefix + ":GetServiceCapabilitiesResponse>");
        return;
    }
}

std::string hostName() {
    // Zeroed, and one byte is held back from gethostname, because a name that is cut short need
    // not be terminated; the last byte stays zero in any case.
    char name[256] = {};
    // A failed call and an empty name both fall back to a fixed name, so the serial number and the
    // host name are never empty.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "vzcam";
    return name;
}

void getDeviceInformation(const CallPtr& call) {
    // The host name stands in for the serial number, so renaming the host changes the identity
    // clients see. VZCAM_VERSION is joined to the literals around it and has to be a string
    // literal itself, fit for XML as it is.
    call->answer(
        "<tds:GetDeviceInformationResponse><tds:Manufacturer>vzcam</tds:Manufacturer>"
        "<tds:Model>vzcamd</tds:Model><tds:FirmwareVersion>" VZCAM_VERSION
        "</tds:FirmwareVersion><tds:SerialNumber>" +
        xmlEscape(hostName()) +
        "</tds:SerialNumber><tds:HardwareId>vzcamd</tds:HardwareId>"
        "</tds:GetDeviceInformationResponse>");
}

void getHostname(const CallPtr& call) {
    call->answer(
        "<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
        "<tt:Name>" +
        xmlEscape(hostName()) + "</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>");
}

void getScopes(const CallPtr& call) {
    std::string body = "<tds:GetScopesResponse>";
    for (const std::string& scope : deviceScopes()) {
        // Fixed tells clients that a scope belongs to the device and cannot be changed or removed
        // by them.
        body += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>" + xmlEscape(scope) +
                "</tt:ScopeItem></tds:Scopes>";
    }
    call->answer(body + "</tds:GetScopesResponse>");
}

void getNetworkInterfaces(const CallPtr& call) {
    asio::error_code ec;
    // The address the HTTP server listens on; when it is a definite one, it already tells which
    // interface to report.
    asio::ip::address reached = call->context.http.address();
    if (reached.is_unspecified()) {
        // Listening on all addresses names no interface, so the host of this call is tried
        // instead. A name such as cam.local is not an address: the error code takes the failure
        // without an exception, and the unspecified address stays.
        const asio::ip::address named = asio::ip::make_address(call->host(), ec);
        if (!ec) reached = named;
    }
    // When no interface holds the address, the client gets an empty response and not a fault.
    const std::optional<NetworkInterfaceInfo> found = interfaceHolding(reached);
    std::string body = "<tds:GetNetworkInterfacesResponse>";
    if (found) {
        // The interface's name is also its token, so it stays the same from call to call as long
        // as the host keeps the name.
        body += "<tds:NetworkInterfaces token=\"" + xmlEscape(found->name) +
                "\"><tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>" + xmlEscape(found->name) +
                "</tt:Name><tt:HwAddress>" + xmlEscape(found->hardwareAddress) +
                "</tt:HwAddress><tt:MTU>" + std::to_string(found->mtu) +
                "</tt:MTU></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual>"
                "<tt:Address>" +
                found->ipv4Address + "</tt:Address><tt:PrefixLength>" +
                std::to_string(found->prefixLength) +
                "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4>"
                "</tds:NetworkInterfaces>";
    }
    call->answer(body + "</tds:GetNetworkInterfacesResponse>");
}

// Right::preAuth marks what a client asks before it signs in: the time, the capabilities and the
// service addresses. What describes this particular host, such as its name, scopes and interface,
// needs Right::read. GetServiceCapabilities is listed once for each namespace, always with the
// same handler.
constexpr OnvifOperation DEVICE_OPERATIONS[] = {
    {DEVICE_WSDL_NS, "GetSystemDateAndTime", Right::preAuth, getSystemDateAndTime},
    {DEVICE_WSDL_NS, "GetCapabilities", Right::preAuth, getCapabilities},
    {DEVICE_WSDL_NS, "GetServices", Right::preAuth, getServices},
    {DEVICE_WSDL_NS, "GetServiceCapabilities", Right::preAuth, getServiceCapabilities},
    {MEDIA_WSDL_NS, "GetServiceCapabilities", Right::preAuth, getServiceCapabilities},
    {PTZ_WSDL_NS, "GetServiceCapabilities", Right::preAuth, getServiceCapabilities},
    {IMAGING_WSDL_NS, "GetServiceCapabilities", Right::preAuth, getServiceCapabilities},
    {EVENTS_WSDL_NS, "GetServiceCapabilities", Right::preAuth, getServiceCapabilities},
    {DEVICE_WSDL_NS, "GetDeviceInformation", Right::read, getDeviceInformation},
    {DEVICE_WSDL_NS, "GetHostname", Right::read, getHostname},
    {DEVICE_WSDL_NS, "GetScopes", Right::read, getScopes},
    {DEVICE_WSDL_NS, "GetNetworkInterfaces", Right::read, getNetworkInterfaces},
};

}  // namespace

// The span points into the constant table above and stays valid for the life of the program.
std::span<const OnvifOperation> deviceOperations() {
    return DEVICE_OPERATIONS;
}

}  // namespace vzcamd::onvif
