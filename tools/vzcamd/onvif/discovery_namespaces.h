// The namespaces of SOAP-over-UDP discovery as ONVIF devices use them.
#pragma once

namespace vzcamd::onvif {

inline constexpr const char* SOAP12_NS = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* SOAP11_NS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* ADDRESSING_NS = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr const char* DISCOVERY_NS = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr const char* NETWORK_WSDL_NS = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr const char* DEVICE_WSDL_NS = "http://www.onvif.org/ver10/device/wsdl";

// Where a client's Probe goes and where a Hello and a Bye are sent.
inline constexpr const char* DISCOVERY_GROUP = "239.255.255.250";
inline constexpr unsigned short DISCOVERY_PORT = 3702;
inline constexpr const char* DISCOVERY_TO = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
inline constexpr const char* ANONYMOUS_TO =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

inline constexpr const char* SCOPE_RULE_RFC3986 =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
inline constexpr const char* SCOPE_RULE_STRCMP0 =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";

}  // namespace vzcamd::onvif
