// The SOAP 1.2 side of an ONVIF link, apart from the driver and the HTTP
// client: the envelope a request goes out in (with a WS-UsernameToken when
// the link signs in), and a reading of the device's answer that finds
// elements by their local names, since devices write their namespaces under
// any prefix.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::devices::onvif {

// The namespaces a request body is written in, by its usual prefix.
inline constexpr const char* NS_DEVICE = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* NS_MEDIA = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* NS_PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* NS_IMAGING = "http://www.onvif.org/ver20/imaging/wsdl";
inline constexpr const char* NS_SCHEMA = "http://www.onvif.org/ver10/schema";

struct UsernameToken {
    std::string user;
    std::string password;
    std::time_t created = 0;  // on the device's clock
    std::string nonce;        // raw bytes
};

// Base64(SHA-1(nonce + created + password)).
std::string passwordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);
std::string base64(std::string_view bytes);

// "YYYY-MM-DDTHH:MM:SSZ" of a UTC time.
std::string utcText(std::time_t time);

// The envelope around the body (elements of the tds, trt, tptz, timg and tt
// prefixes), with the token in a Security header when there is one.
std::string envelope(std::string_view body, const UsernameToken* token);

// Text safe inside an element or a quoted attribute.
std::string escaped(std::string_view text);

// An element of a parsed answer; null when not found. Valid while its
// Answer lives.
class Element {
  public:
    Element() = default;
    explicit Element(void* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }

    // The first element below this one (at any depth) of that local name.
    Element find(std::string_view localName) const;
    // Every child (one level down) of that local name.
    std::vector<Element> children(std::string_view localName) const;
    // Every element below this one (at any depth) of that local name.
    std::vector<Element> all(std::string_view localName) const;
    std::string text() const;
    std::optional<std::string> attribute(std::string_view localName) const;
    // The text, or the attribute, read as a number.
    std::optional<double> number() const;
    std::optional<double> numberAttribute(std::string_view localName) const;

  private:
    void* node_ = nullptr;
};

class Answer {
  public:
    // A well-formed document whose root is a SOAP Envelope, else null;
    // error says why.
    static std::unique_ptr<Answer> parse(std::string_view text, std::string& error);
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    Element body() const;
    // The fault's reason (and its subcode) when the body holds a Fault.
    std::optional<std::string> fault() const;

  private:
    explicit Answer(void* document) : document_(document) {}
    void* document_;
};

}  // namespace vz::devices::onvif
