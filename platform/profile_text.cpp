#include "platform/profile_text.h"

#include <cstdint>
#include <vector>

namespace vz::platform {
namespace {

enum class LineKind { Other, Section, Key };

// One line of the file: its bytes without the ending, and the ending itself
// ("\n", "\r\n", or empty for a last line without one).
struct Line {
    std::string_view content;
    std::string_view ending;
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, blanks removed
    std::string_view value;  // key value, blanks removed
};

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

void classify(Line& line, bool first) {
    std::string_view s = line.content;
    if (first && s.starts_with(UTF8_BOM)) s.remove_prefix(UTF8_BOM.size());
    s = trimBlanks(s);
    if (s.empty() || s.front() == ';') return;
    if (s.front() == '[') {
        s.remove_prefix(1);
        size_t close = s.find(']');
        line.kind = LineKind::Section;
        line.name = trimBlanks(s.substr(0, close));
        return;
    }
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return;
    line.kind = LineKind::Key;
    line.name = trimBlanks(s.substr(0, eq));
    line.value = trimBlanks(s.substr(eq + 1));
}

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        Line line;
        if (nl == std::string_view::npos) {
            line.content = text.substr(pos);
            pos = text.size();
        } else {
            size_t end = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
            line.content = text.substr(pos, end - pos);
            line.ending = text.substr(end, nl + 1 - end);
            pos = nl + 1;
        }
        classify(line, lines.empty());
        lines.push_back(line);
    }
    return lines;
}

// The ending new lines get: the file's first one, or "\n" for a file without.
std::string_view lineEndingOf(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (!line.ending.empty()) return line.ending;
    }
    return "\n";
}

// Where a section lies: its header line and the line after its last line.
struct SectionSpan {
    size_t header;
    size_t end;
};

std::optional<SectionSpan> findSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section || !sameName(lines[i].name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::Section) ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> findKey(const std::vector<Line>& lines, SectionSpan span,
                              std::string_view key) {
    for (size_t i = span.header + 1; i < span.end; ++i) {
        if (lines[i].kind == LineKind::Key && sameName(lines[i].name, key)) return i;
    }
    return std::nullopt;
}

std::string_view withoutQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

void appendLine(std::string& out, const Line& line) {
    out.append(line.content);
    out.append(line.ending);
}

// Every line in [from, to), each keeping its ending; a last line without
// one gets `ending` when more text follows it.
void appendLines(std::string& out, const std::vector<Line>& lines, size_t from, size_t to,
                 std::string_view ending, bool moreFollows) {
    for (size_t i = from; i < to; ++i) {
        appendLine(out, lines[i]);
        if (lines[i].ending.empty() && (i + 1 < to || moreFollows)) out.append(ending);
    }
}

std::string keyLine(std::string_view key, std::string_view value) {
    std::string s;
    s.reserve(key.size() + value.size() + 1);
    s.append(key).append("=").append(value);
    return s;
}

}  // namespace

std::optional<std::string> findProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    std::vector<Line> lines = splitLines(text);
    std::optional<SectionSpan> span = findSection(lines, section);
    if (!span) return std::nullopt;
    std::optional<size_t> at = findKey(lines, *span, key);
    if (!at) return std::nullopt;
    return std::string(withoutQuotes(lines[*at].value));
}

std::string withProfileValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value) {
    std::vector<Line> lines = splitLines(text);
    std::string_view ending = lineEndingOf(lines);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 16);
    std::optional<SectionSpan> span = findSection(lines, section);
    if (!span) {
        appendLines(out, lines, 0, lines.size(), ending, true);
        if (!lines.empty() && !trimBlanks(lines.back().content).empty()) out.append(ending);
        out.append("[").append(section).append("]").append(ending);
        out.append(keyLine(key, value)).append(ending);
        return out;
    }
    if (std::optional<size_t> at = findKey(lines, *span, key)) {
        appendLines(out, lines, 0, *at, ending, true);
        out.append(keyLine(key, value)).append(lines[*at].ending);
        appendLines(out, lines, *at + 1, lines.size(), ending, false);
        return out;
    }
    // A new key follows the section's last key (or its header), so blank
    // lines and comments that lead into the next section stay with it.
    size_t last = span->header;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        if (lines[i].kind == LineKind::Key) last = i;
    }
    appendLines(out, lines, 0, last + 1, ending, true);
    out.append(keyLine(key, value)).append(ending);
    appendLines(out, lines, last + 1, lines.size(), ending, false);
    return out;
}

std::string withoutProfileKey(std::string_view text, std::string_view section,
                              std::string_view key) {
    std::vector<Line> lines = splitLines(text);
    std::optional<SectionSpan> span = findSection(lines, section);
    if (!span) return std::string(text);
    std::optional<size_t> at = findKey(lines, *span, key);
    if (!at) return std::string(text);
    std::string out;
    std::string_view ending = lineEndingOf(lines);
    appendLines(out, lines, 0, *at, ending, *at + 1 < lines.size());
    appendLines(out, lines, *at + 1, lines.size(), ending, false);
    return out;
}

std::string withoutProfileSection(std::string_view text, std::string_view section) {
    std::vector<Line> lines = splitLines(text);
    std::optional<SectionSpan> span = findSection(lines, section);
    if (!span) return std::string(text);
    std::string out;
    std::string_view ending = lineEndingOf(lines);
    appendLines(out, lines, 0, span->header, ending, span->end < lines.size());
    appendLines(out, lines, span->end, lines.size(), ending, false);
    return out;
}

}  // namespace vz::platform
