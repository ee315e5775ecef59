/*
 * Turns request text into a libxml2 tree and gives read access to its elements. XmlDocument::parse
 * refuses by size, declarations and emptiness before the parser runs, then checks the finished
 * tree for a DTD and for depth. XmlDocument owns the tree, while an XmlElement is just a pointer
 * into it, so elements and the views from localName and namespaceUri end with the document. Text
 * and attribute values are copied out, since libxml2 hands them over in buffers that must be
 * freed. xmlEscape serves the other direction, text written into XML.
 */
#include "vzcamd/onvif/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>

namespace vzcamd::onvif {

namespace {

// Borrows the characters without copying, and makes a null pointer an empty view, which
// string_view's own constructor would not survive.
std::string_view viewOf(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool isElement(const xmlNode* node) {
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

// Returns node itself if it is an element, else the next sibling that is one. Whitespace between
// tags and comments are nodes of the tree too, and are stepped over here.
xmlNode* nextElement(xmlNode* node) {
    while (node != nullptr && !isElement(node)) node = node->next;
    return node;
}

// Parser messages would otherwise go to standard error.
void dropMessage(void*, const char*, ...) {}

void prepareParser() {
    // The initialiser of a local static runs once, even when several threads parse their first
    // request at the same time.
    static const bool prepared = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, dropMessage);
        return true;
    }();
    (void)prepared;
}

// Walks the tree depth first by its child, next and parent links, with no stack that grows. With
// maxDepth 2, a text node inside the second element stands at depth 3 and passes, since only
// elements count; an element there fails.
bool withinDepth(const xmlNode* root, int maxDepth) {
    // Iterative: the depth being checked is the thing that may be hostile.
    const xmlNode* node = root;
    int depth = 1;
    while (true) {
        if (isElement(node) && depth > maxDepth) return false;
        if (node->children != nullptr) {
            node = node->children;
            ++depth;
            continue;
        }
        // Climbs until a node has a next sibling, and stops at root, so that comments after the
        // root element are not visited.
        while (node != root && node->next == nullptr) {
            node = node->parent;
            --depth;
        }
        if (node == root) return true;
        node = node->next;
    }
}

std::string trimmed(std::string text) {
    const char* spaces = " \t\r\n";
    const size_t first = text.find_first_not_of(spaces);
    // Text of nothing but whitespace becomes empty; past this line the search from the end is sure
    // to find a character.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view XmlElement::localName() const {
    return node_ ? viewOf(node_->name) : std::string_view();
}

std::string_view XmlElement::namespaceUri() const {
    return node_ && node_->ns ? viewOf(node_->ns->href) : std::string_view();
}

// The null test is needed: a null element has empty names, and would otherwise match an empty
// namespace and name.
bool XmlElement::is(std::string_view ns, std::string_view name) const {
    return node_ != nullptr && localName() == name && namespaceUri() == ns;
}

XmlElement XmlElement::firstChild() const {
    return XmlElement(node_ ? nextElement(node_->children) : nullptr);
}

XmlElement XmlElement::nextSibling() const {
    return XmlElement(node_ ? nextElement(node_->next) : nullptr);
}

// Looks at direct children only. On a null element it finds nothing, so lookups can be chained and
// the result tested once at the end.
XmlElement XmlElement::child(std::string_view ns, std::string_view name) const {
    for (XmlElement e = firstChild(); e; e = e.nextSibling()) {
        if (e.is(ns, name)) return e;
    }
    return {};
}

XmlElement XmlElement::childNamed(std::string_view name) const {
    for (XmlElement e = firstChild(); e; e = e.nextSibling()) {
        if (e.localName() == name) return e;
    }
    return {};
}

std::vector<XmlElement> XmlElement::children() const {
    std::vector<XmlElement> list;
    for (XmlElement e = firstChild(); e; e = e.nextSibling()) list.push_back(e);
    return list;
}

// xmlNodeGetContent joins the text of all descendants, so <a> 1<b>2</b> </a> gives "12". Only the
// two ends are trimmed.
std::string XmlElement::text() const {
    if (node_ == nullptr) return {};
    xmlChar* content = xmlNodeGetContent(node_);
    std::string text(viewOf(content));
    // The content is a copy that the caller owns; it is freed only after text has taken the
    // characters.
    xmlFree(content);
    return trimmed(std::move(text));
}

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
    if (node_ == nullptr) return std::nullopt;
    // A string_view need not end in a zero byte, which libxml2 relies on, hence the copy.
    const std::string key(name);
    xmlChar* value = xmlGetNoNsProp(node_, reinterpret_cast<const xmlChar*>(key.c_str()));
    // An absent attribute gives nullopt, one written as name="" an empty string; callers can tell
    // the two apart.
    if (value == nullptr) return std::nullopt;
    std::string text(viewOf(value));
    xmlFree(value);
    return text;
}

std::optional<std::string> XmlElement::attributeIn(std::string_view ns,
                                                   std::string_view name) const {
    if (node_ == nullptr) return std::nullopt;
    const std::string key(name);
    const std::string space(ns);
    xmlChar* value = xmlGetNsProp(node_, reinterpret_cast<const xmlChar*>(key.c_str()),
                                  reinterpret_cast<const xmlChar*>(space.c_str()));
    if (value == nullptr) return std::nullopt;
    std::string text(viewOf(value));
    xmlFree(value);
    return text;
}

std::optional<std::string> XmlElement::namespaceForPrefix(std::string_view prefix) const {
    if (node_ == nullptr) return std::nullopt;
    const std::string key(prefix);
    // xmlSearchNs looks on this element and then on its ancestors, so the nearest declaration
    // wins. It wants a null pointer, not an empty string, for the default namespace.
    const xmlNs* ns = xmlSearchNs(
        node_->doc, node_, key.empty() ? nullptr : reinterpret_cast<const xmlChar*>(key.c_str()));
    if (ns == nullptr || ns->href == nullptr) return std::nullopt;
    return std::string(viewOf(ns->href));
}

XmlDocument::~XmlDocument() {
    xmlFreeDoc(document_);
}

std::unique_ptr<XmlDocument> XmlDocument::parse(std::string_view text, std::string& error,
                                                const XmlLimits& limits) {
    // Under the default limit of 262144 bytes the size also fits the int that the parser call
    // below takes.
    if (text.size() > limits.maxBytes) {
        error = "request larger than " + std::to_string(limits.maxBytes) + " bytes";
        return nullptr;
    }
    // Refused before libxml2 sees them, so no declaration is ever expanded.
    if (text.find("<!DOCTYPE") != std::string_view::npos ||
        text.find("<!ENTITY") != std::string_view::npos) {
        error = "document type declarations are not accepted";
        return nullptr;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        error = "not well-formed XML: the request is empty";
        return nullptr;
    }
    prepareParser();
    // Entity substitution and DTD loading are off because their flags are absent. XML_PARSE_NOENT,
    // despite its name, would turn substitution on.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // A context of its own, so that the error told is this document's: the
    // thread's last error may be another connection's.
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> context(xmlNewParserCtxt(),
                                                                     xmlFreeParserCtxt);
    if (!context) {
        error = "no memory for the parser";
        return nullptr;
    }
    xmlDoc* document = xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                                         "request.xml", nullptr, options);
    if (document == nullptr) {
        // The error belongs to the context and must be read while that lives. libxml2 ends its
        // messages with a line break, which trimmed removes.
        const xmlError* last = xmlCtxtGetLastError(context.get());
        error = "not well-formed XML";
        if (last != nullptr && last->message != nullptr && last->code != XML_ERR_OK) {
            error += ": " + trimmed(last->message);
            error += " (line " + std::to_string(last->line) + ")";
        }
        return nullptr;
    }
    // Takes ownership at once, so that the early returns below free the tree.
    std::unique_ptr<XmlDocument> parsed(new XmlDocument(document));
    // Asks the tree itself, besides the search through the raw text above.
    if (document->intSubset != nullptr || document->extSubset != nullptr) {
        error = "document type declarations are not accepted";
        return nullptr;
    }
    xmlNode* root = xmlDocGetRootElement(document);
    if (root == nullptr) {
        error = "no root element";
        return nullptr;
    }
    if (!withinDepth(root, limits.maxDepth)) {
        error = "elements nested deeper than " + std::to_string(limits.maxDepth);
        return nullptr;
    }
    return parsed;
}

XmlElement XmlDocument::root() const {
    return XmlElement(xmlDocGetRootElement(document_));
}

// Works byte by byte on the input alone, so the & of a reference just written is not escaped
// again: a<b & c becomes a&lt;b &amp; c.
std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // The cast below matters where char is signed: byte 0xC3 of a UTF-8 letter would
            // otherwise compare as less than 0x20 and turn into a question mark.
            default:
                // Control bytes other than tab and line breaks are not XML.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out.push_back('?');
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

}  // namespace vzcamd::onvif
