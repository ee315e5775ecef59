/*
 * Writes request envelopes as text and reads a device's reply as a tree searched by local name. On
 * the way out, envelope() inserts the caller's XML unchanged and, given a token, derives its
 * digest. On the way back, Answer::parse() takes ownership of the libxml2 document and body() is
 * where Elements start. Elements are bare pointers into that tree; a null one answers a lookup
 * with nothing, so lookups can be chained and checked once at the end.
 */
#include "devices/onvif_soap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vz::devices::onvif {

namespace {

constexpr const char* NS_ENVELOPE = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* NS_WSSE =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* NS_WSU =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* DIGEST_TYPE =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
constexpr const char* NONCE_ENCODING =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary";
// Answers of a camera are small; one past this is not an answer.
constexpr int MAX_DEPTH = 48;

// Sets up libxml2's global state once, even when two threads parse their first answers together.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

xmlNode* asNode(void* node) {
    return static_cast<xmlNode*>(node);
}

// libxml2 stores a declared prefix apart from the name, so s:Body and env:Body both match Body.
// Text and comment nodes fail the type test.
bool named(const xmlNode* node, std::string_view localName) {
    return node->type == XML_ELEMENT_NODE &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == localName;
}

// Depth-first in document order: a child is tested first, then all below it, then its next
// sibling. If b holds a c and another c follows b, the one inside b is found. Null can also mean
// that the depth limit, which bounds the recursion, was reached.
xmlNode* findBelow(xmlNode* node, std::string_view localName, int depth) {
    if (depth > MAX_DEPTH) return nullptr;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (named(child, localName)) return child;
        if (xmlNode* found = findBelow(child, localName, depth + 1)) return found;
    }
    return nullptr;
}

// Unlike findBelow, goes on below a match, so an element nested in another of the same name is
// listed too, after the outer one.
void collectBelow(xmlNode* node, std::string_view localName, int depth, std::vector<Element>& out) {
    if (depth > MAX_DEPTH) return;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (named(child, localName)) out.emplace_back(child);
        collectBelow(child, localName, depth + 1, out);
    }
}

// An xs:float or xs:double as devices write them ("0.5", "-1", "1E-3", a
// leading '+'), read with a point whatever the process's locale.
std::optional<double> readNumber(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(" \t\r\n");
    const char* begin = text.data() + first;
    const char* stop = text.data() + last + 1;
    // from_chars accepts no leading plus sign.
    if (*begin == '+') ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, stop, value);
    // The whole trimmed text must be the number: "0.5x" stops before the end and gives nothing, as
    // do an out-of-range value and NaN, which is unequal to itself.
    if (error != std::errc{} || end != stop || value != value) return std::nullopt;
    return value;
}

}  // namespace

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes. A 20-byte SHA-1 digest takes 4 * 7 + 1 = 29; the resize then drops the NUL and
    // leaves 28.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.resize(static_cast<size_t>(length));
    return out;
}

// The nonce goes in as raw bytes, not as the Base64 text the message carries.
std::string passwordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
    std::string joined;
    joined.append(nonce).append(created).append(password);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string utcText(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Works on raw text and must be applied once: a second pass would escape the ampersands of the
// first.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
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
            default:
                out += c;
        }
    }
    return out;
}

// The body goes in as XML, so values within it must already have been through escaped(). A null
// token leaves out the whole Header.
std::string envelope(std::string_view body, const UsernameToken* token) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Envelope xmlns:s=\"";
    out.append(NS_ENVELOPE).append("\" xmlns:tds=\"").append(NS_DEVICE);
    out.append("\" xmlns:trt=\"").append(NS_MEDIA).append("\" xmlns:tptz=\"").append(NS_PTZ);
    out.append("\" xmlns:timg=\"").append(NS_IMAGING).append("\" xmlns:tt=\"").append(NS_SCHEMA);
    out.append("\">");
    if (token != nullptr) {
        // Formatted once for both the digest and the Created element: the device recomputes the
        // digest from the Created text, so the two must match exactly.
        const std::string created = utcText(token->created);
        out.append("<s:Header><wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"");
        out.append(NS_WSSE).append("\" xmlns:wsu=\"").append(NS_WSU).append("\">");
        out.append("<wsse:UsernameToken><wsse:Username>").append(escaped(token->user));
        out.append("</wsse:Username><wsse:Password Type=\"").append(DIGEST_TYPE).append("\">");
        out.append(passwordDigest(token->nonce, created, token->password));
        out.append("</wsse:Password><wsse:Nonce EncodingType=\"").append(NONCE_ENCODING);
        out.append("\">").append(base64(token->nonce)).append("</wsse:Nonce><wsu:Created>");
        out.append(created).append("</wsu:Created></wsse:UsernameToken></wsse:Security>");
        out.append("</s:Header>");
    }
    out.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
    return out;
}

Element Element::find(std::string_view localName) const {
    if (node_ == nullptr) return Element{};
    return Element{findBelow(asNode(node_), localName, 0)};
}

std::vector<Element> Element::children(std::string_view localName) const {
    std::vector<Element> out;
    if (node_ == nullptr) return out;
    for (xmlNode* child = asNode(node_)->children; child != nullptr; child = child->next) {
        if (named(child, localName)) out.emplace_back(child);
    }
    return out;
}

std::vector<Element> Element::all(std::string_view localName) const {
    std::vector<Element> out;
    if (node_ != nullptr) collectBelow(asNode(node_), localName, 0, out);
    return out;
}

// Joins the text of this element and all below it, then trims the ends. A missing element and a
// blank one both give an empty string.
std::string Element::text() const {
    if (node_ == nullptr) return {};
    xmlChar* content = xmlNodeGetContent(asNode(node_));
    std::string out = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    const size_t first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

// An attribute that is present but empty gives an empty string; nothing means it is absent.
std::optional<std::string> Element::attribute(std::string_view localName) const {
    if (node_ == nullptr) return std::nullopt;
    for (xmlAttr* a = asNode(node_)->properties; a != nullptr; a = a->next) {
        if (std::string_view(reinterpret_cast<const char*>(a->name)) != localName) continue;
        xmlChar* value = xmlNodeListGetString(asNode(node_)->doc, a->children, 1);
        std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return out;
    }
    return std::nullopt;
}

std::optional<double> Element::number() const {
    if (node_ == nullptr) return std::nullopt;
    return readNumber(text());
}

std::optional<double> Element::numberAttribute(std::string_view localName) const {
    const std::optional<std::string> value = attribute(localName);
    if (!value) return std::nullopt;
    return readNumber(*value);
}

std::unique_ptr<Answer> Answer::parse(std::string_view text, std::string& error) {
    initialiseOnce();
    // No entity of a document type is expanded: a device's answer has none.
    if (text.find("<!DOCTYPE") != std::string_view::npos ||
        text.find("<!ENTITY") != std::string_view::npos) {
        error = "the answer declares a document type";
        return nullptr;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    // NONET bars network fetches. NOERROR and NOWARNING stop libxml2 from printing, but the
    // context still records the last error for the message below.
    xmlDocPtr document =
        xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), "answer.xml",
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) {
        // This error belongs to the context, so its text is copied before the context is freed.
        const xmlError* last = xmlCtxtGetLastError(context);
        error = "the answer is not well-formed XML";
        if (last != nullptr && last->message != nullptr) {
            std::string message = last->message;
            while (!message.empty() && message.back() == '\n') message.pop_back();
            error += " (" + message + ")";
        }
        xmlFreeParserCtxt(context);
        return nullptr;
    }
    xmlFreeParserCtxt(context);
    const xmlNode* root = xmlDocGetRootElement(document);
    // The namespace is not compared, so a SOAP 1.1 envelope passes too; fault() reads its
    // faultstring.
    if (root == nullptr || !named(root, "Envelope")) {
        error = "the answer is not a SOAP envelope";
        xmlFreeDoc(document);
        return nullptr;
    }
    return std::unique_ptr<Answer>(new Answer(document));
}

// Frees the tree the Elements point into; take strings and numbers out of them before the Answer
// goes.
Answer::~Answer() {
    xmlFreeDoc(static_cast<xmlDocPtr>(document_));
}

// Looks only at the root's direct children, so an element named Body inside the Header is not
// taken. parse() has already ensured that there is a root.
Element Answer::body() const {
    xmlNode* root = xmlDocGetRootElement(static_cast<xmlDocPtr>(document_));
    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (named(child, "Body")) return Element{child};
    }
    return Element{};
}

std::optional<std::string> Answer::fault() const {
    const Element fault = body().find("Fault");
    if (!fault) return std::nullopt;
    std::string reason = fault.find("Reason").text();
    if (reason.empty()) reason = fault.find("faultstring").text();  // SOAP 1.1
    // The most precise subcode a device gave, "ter:NotAuthorized".
    std::string code;
    // Steps from Code down through each nested Subcode, keeping the last Value: s:Sender is
    // replaced by ter:NotAuthorized one level below. Value is looked up among direct children
    // because find() could reach into a deeper Subcode.
    for (Element sub = fault.find("Code"); sub; sub = sub.find("Subcode")) {
        const Element value = sub.children("Value").empty() ? Element{} : sub.children("Value")[0];
        if (value) code = value.text();
    }
    if (reason.empty()) reason = "a SOAP fault";
    return code.empty() ? reason : reason + " (" + code + ")";
}

}  // namespace vz::devices::onvif
