// The namespaces of the ONVIF services and of the SOAP messages they take
// and give; the discovery namespaces (SOAP, device) come from their own
// header so that each URI is written once.
#pragma once

#include "vzcamd/onvif/discovery_namespaces.h"

namespace vzcamd::onvif {

inline constexpr const char* MEDIA_WSDL_NS = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* MEDIA2_WSDL_NS = "http://www.onvif.org/ver20/media/wsdl";
inline constexpr const char* PTZ_WSDL_NS = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* IMAGING_WSDL_NS = "http://www.onvif.org/ver20/imaging/wsdl";
inline constexpr const char* EVENTS_WSDL_NS = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr const char* WSNT_NS = "http://docs.oasis-open.org/wsn/b-2";
inline constexpr const char* WSTOP_NS = "http://docs.oasis-open.org/wsn/t-1";
inline constexpr const char* WSA_NS = "http://www.w3.org/2005/08/addressing";
inline constexpr const char* SCHEMA_NS = "http://www.onvif.org/ver10/schema";
inline constexpr const char* ERROR_NS = "http://www.onvif.org/ver10/error";
inline constexpr const char* WSSE_NS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* WSU_NS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

}  // namespace vzcamd::onvif
