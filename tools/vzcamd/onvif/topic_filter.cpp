/*
 * Compiles the topic expressions of a subscription's filter and tests event topics against them.
 * Both sides go through parsePath, which turns prefixed names into pairs of namespace and name, so
 * a client may use whatever prefixes it declares. fromFilter resolves them in the scope of the
 * expression, while admits resolves the topic's with the fixed prefixes of ownNamespace. A filter
 * with no expressions lets everything through.
 */
#include "vzcamd/onvif/topic_filter.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "vzcamd/onvif/event_broker.h"
#include "vzcamd/onvif/onvif_namespaces.h"

namespace vzcamd::onvif {

namespace {

// A client's expression is short; a longer one is refused before it is
// taken apart.
constexpr size_t LONGEST_EXPRESSION = 4096;
// Counts within one expression: the 64th alternative is still taken and the 65th refuses the
// expression.
constexpr size_t MOST_ALTERNATIVES = 64;

std::string_view trimmed(std::string_view text) {
    // The cast is needed because isspace is undefined for negative values, which plain char can
    // have for bytes above 127.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Colons and slashes are not allowed, so what parsePath has not split off, such as the second
// colon in "a:b:c", makes the step invalid.
bool isName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return !std::isdigit(static_cast<unsigned char>(name.front())) && name.front() != '-' &&
           name.front() != '.';
}

// "p:A/B/q:C" to its steps; false for a step that is no (prefixed) name or
// a prefix the lookup does not know.
bool parsePath(std::string_view text,
               const std::function<std::optional<std::string>(std::string_view)>& namespaceOf,
               TopicFilter::Path& path) {
    // A step without a prefix takes the namespace of the step before it: in "p:A/B/q:C", B is in
    // the namespace of p and C in that of q.
    std::string parentNs;
    while (true) {
        const size_t slash = text.find('/');
        std::string_view step = text.substr(0, slash);
        std::string ns = parentNs;
        const size_t colon = step.find(':');
        if (colon != std::string_view::npos) {
            const std::optional<std::string> found = namespaceOf(step.substr(0, colon));
            if (!found) return false;
            ns = *found;
            step.remove_prefix(colon + 1);
        } else if (path.empty()) {
            return false;  // a root topic is always in a namespace
        }
        if (!isName(step)) return false;
        path.emplace_back(ns, std::string(step));
        parentNs = ns;
        if (slash == std::string_view::npos) return true;
        // After a trailing slash the rest is empty, and the next round refuses it as an empty
        // name.
        text.remove_prefix(slash + 1);
    }
}

// The prefixes the server's own topics are written with; a topic with any other prefix fails to
// parse and admits rejects it.
std::optional<std::string> ownNamespace(std::string_view prefix) {
    if (prefix == "tns1") return std::string(TOPICS_NS);
    if (prefix == "vzcam") return std::string(VZCAM_TOPICS_NS);
    return std::nullopt;
}

}  // namespace

std::optional<TopicFilter> TopicFilter::fromFilter(const XmlElement& filter, std::string& subcode,
                                                   std::string& why) {
    TopicFilter result;
    // No filter element means no restriction, so the empty result admits every topic.
    if (!filter) return result;
    for (const XmlElement& expression : filter.children()) {
        if (!expression.is(WSNT_NS, "TopicExpression")) continue;
        const std::string dialect = expression.attribute("Dialect").value_or("");
        const bool set = dialect == CONCRETE_SET_DIALECT;
        if (!set && dialect != CONCRETE_DIALECT) {
            subcode = "wsnt:TopicExpressionDialectUnknownFault";
            why = "the topic expression's dialect \"" + dialect + "\" is not one of " +
                  CONCRETE_SET_DIALECT + " and " + CONCRETE_DIALECT;
            return std::nullopt;
        }
        const std::string text = expression.text();
        // Set ahead for the two failures below, which share it, and cleared at the end when
        // everything has been read.
        subcode = "wsnt:InvalidTopicExpressionFault";
        if (text.size() > LONGEST_EXPRESSION) {
            why = "the topic expression is longer than " + std::to_string(LONGEST_EXPRESSION);
            return std::nullopt;
        }
        auto namespaceOf = [&expression](std::string_view prefix) {
            return expression.namespaceForPrefix(prefix);
        };
        std::vector<Alternative> alternatives;
        std::string_view rest = text;
        while (true) {
            // Only the set dialect has alternatives. In the plain concrete dialect the text stays
            // whole, and a bar in it fails as part of a name.
            const size_t bar = set ? rest.find('|') : std::string_view::npos;
            std::string_view one = trimmed(rest.substr(0, bar));
            Alternative alternative;
            // The ending "//." asks for the topic and all below it. It is cut off before parsing,
            // as its empty step would be refused: "tns1:VideoSource//." leaves the path
            // VideoSource with andBelow set.
            if (set && one.ends_with("//.")) {
                alternative.andBelow = true;
                one.remove_suffix(3);
            }
            if (alternatives.size() >= MOST_ALTERNATIVES ||
                !parsePath(one, namespaceOf, alternative.path)) {
                why = "\"" + std::string(trimmed(text)) + "\" is not a topic expression of its " +
                      "dialect, or names a prefix not declared";
                return std::nullopt;
            }
            alternatives.push_back(std::move(alternative));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
        result.expressions_.push_back(std::move(alternatives));
    }
    subcode.clear();
    return result;
}

// Every expression has to match, each through at least one of its alternatives. A topic that
// cannot be parsed is rejected, except when there are no expressions, as it is then not parsed at
// all.
bool TopicFilter::admits(std::string_view topic) const {
    if (expressions_.empty()) return true;
    Path path;
    if (!parsePath(topic, ownNamespace, path)) return false;
    for (const std::vector<Alternative>& expression : expressions_) {
        bool any = false;
        for (const Alternative& alternative : expression) {
            const Path& want = alternative.path;
            // The length test also protects the comparison below, which reads as many steps from
            // path as want has. With andBelow a two-step path admits topics of two or more steps;
            // without it, only of exactly two.
            if (want.size() > path.size() ||
                (!alternative.andBelow && want.size() != path.size())) {
                continue;
            }
            if (std::equal(want.begin(), want.end(), path.begin())) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    return true;
}

}  // namespace vzcamd::onvif
