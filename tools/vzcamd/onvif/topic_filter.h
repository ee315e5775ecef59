// Which topics a subscription hears: every one without a filter, else those
// its TopicExpressions name. Two dialects: WS-Topics' Concrete (one topic
// path) and ONVIF's ConcreteSet (paths joined by "|", a path ending in
// "//." naming the topic and all below it). Prefixes are those in scope of
// the expression's element; a step without a prefix is in its parent's
// namespace. Several expressions in one Filter must all admit a topic.
// Message content filters are not applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vzcamd/onvif/xml_document.h"

namespace vzcamd::onvif {

inline constexpr const char* CONCRETE_SET_DIALECT =
    "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
inline constexpr const char* CONCRETE_DIALECT =
    "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";

class TopicFilter {
  public:
    // (namespace, name) for each step of a topic path.
    using Path = std::vector<std::pair<std::string, std::string>>;

    // Admits every topic.
    TopicFilter() = default;
    // From a request's Filter element (absent: every topic). None when an
    // expression is in another dialect or is not one, with the fault's
    // subcode ("wsnt:TopicExpressionDialectUnknownFault",
    // "wsnt:InvalidTopicExpressionFault") and why.
    static std::optional<TopicFilter> fromFilter(const XmlElement& filter, std::string& subcode,
                                                 std::string& why);

    // A topic as the broker writes it, with the prefixes tns1 and vzcam.
    bool admits(std::string_view topic) const;
    bool all() const { return expressions_.empty(); }

  private:
    struct Alternative {
        Path path;
        bool andBelow = false;
    };
    std::vector<std::vector<Alternative>> expressions_;
};

}  // namespace vzcamd::onvif
