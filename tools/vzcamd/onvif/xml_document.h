// A parsed request as libxml2 reads it, with the safe settings every SOAP
// request gets: no network, no entity substitution, no DTD loads, any
// DOCTYPE refused, size and depth capped. Elements are matched by namespace
// URI and local name, never by prefix: clients write the same namespaces
// with prefixes of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace vzcamd::onvif {

struct XmlLimits {
    size_t maxBytes = 256 * 1024;
    int maxDepth = 32;  // elements nested in one another, the root counting 1
};

// A view of one element of an XmlDocument; it lives as long as the document.
class XmlElement {
  public:
    XmlElement() = default;
    explicit XmlElement(_xmlNode* node) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    std::string_view localName() const;
    // Empty for an element in no namespace.
    std::string_view namespaceUri() const;
    bool is(std::string_view namespaceUri, std::string_view localName) const;

    // The first child element with that namespace and name (null if none).
    XmlElement child(std::string_view namespaceUri, std::string_view localName) const;
    // The first child element with that local name in any namespace.
    XmlElement childNamed(std::string_view localName) const;
    XmlElement firstChild() const;
    std::vector<XmlElement> children() const;
    // The next element after this one among its parent's children.
    XmlElement nextSibling() const;

    // The element's text, its whitespace at both ends trimmed.
    std::string text() const;
    // An attribute in no namespace, by local name.
    std::optional<std::string> attribute(std::string_view localName) const;
    // An attribute in a namespace (soap:mustUnderstand).
    std::optional<std::string> attributeIn(std::string_view namespaceUri,
                                           std::string_view localName) const;
    // The namespace a prefix stands for where this element stands (the
    // empty prefix: the default namespace), for values that are qualified
    // names such as WS-Discovery's Types; nothing when it is not declared.
    std::optional<std::string> namespaceForPrefix(std::string_view prefix) const;

  private:
    _xmlNode* node_ = nullptr;
};

class XmlDocument {
  public:
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Null, with error filled, for text that is not well-formed, is above
    // the limits, or holds a DOCTYPE or an entity declaration.
    static std::unique_ptr<XmlDocument> parse(std::string_view text, std::string& error,
                                              const XmlLimits& limits = {});
    XmlElement root() const;

  private:
    explicit XmlDocument(_xmlDoc* document) : document_(document) {}
    _xmlDoc* document_;
};

// The text with &, <, >, " and ' written as references, for element text and
// attribute values alike.
std::string xmlEscape(std::string_view text);

}  // namespace vzcamd::onvif
