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

// Hands out the lines of a text one at a time, so that a pass over a large
// file holds no list of its lines.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    bool next(Line& line) {
        if (pos_ >= text_.size()) return false;
        line = Line{};
        size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            line.content = text_.substr(pos_);
            pos_ = text_.size();
        } else {
            size_t end = (nl > pos_ && text_[nl - 1] == '\r') ? nl - 1 : nl;
            line.content = text_.substr(pos_, end - pos_);
            line.ending = text_.substr(end, nl + 1 - end);
            pos_ = nl + 1;
        }
        classify(line, index_ == 0);
        ++index_;
        return true;
    }
    // The index of the line the last next() gave.
    size_t index() const { return index_ - 1; }

  private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t index_ = 0;
};

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    LineCursor cursor(text);
    Line line;
    while (cursor.next(line)) lines.push_back(line);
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

std::vector<std::optional<std::string>> findProfileValues(
    std::string_view text, std::string_view section, const std::vector<std::string_view>& keys) {
    std::vector<std::optional<std::string>> values(keys.size());
    LineCursor cursor(text);
    Line line;
    bool inSection = false;
    while (cursor.next(line)) {
        if (line.kind == LineKind::Section) {
            if (inSection) break;  // only the first matching section counts
            inSection = sameName(line.name, section);
            continue;
        }
        if (!inSection || line.kind != LineKind::Key) continue;
        for (size_t k = 0; k < keys.size(); ++k) {
            if (!values[k] && sameName(line.name, keys[k])) {
                values[k] = std::string(withoutQuotes(line.value));
            }
        }
    }
    return values;
}

std::optional<std::string> findProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    return findProfileValues(text, section, {key}).front();
}

namespace {

// Where the keys of one section lie, found in one pass: the section's header
// line, the line after which new keys go, and each key's first line.
struct SectionPlan {
    std::optional<size_t> header;
    size_t lastKeyOrHeader = 0;
    std::vector<std::optional<size_t>> keyLine;
    std::string_view ending;
    bool lastLineBlank = true;
    bool empty = true;
};

SectionPlan planSection(std::string_view text, std::string_view section,
                        const std::vector<ProfileEntry>& entries) {
    SectionPlan plan;
    plan.keyLine.resize(entries.size());
    LineCursor cursor(text);
    Line line;
    bool inSection = false;
    while (cursor.next(line)) {
        plan.empty = false;
        if (plan.ending.empty()) plan.ending = line.ending;
        plan.lastLineBlank = trimBlanks(line.content).empty();
        if (line.kind == LineKind::Section) {
            inSection = !plan.header && sameName(line.name, section);
            if (inSection) plan.header = plan.lastKeyOrHeader = cursor.index();
            continue;
        }
        if (!inSection || line.kind != LineKind::Key) continue;
        plan.lastKeyOrHeader = cursor.index();
        for (size_t k = 0; k < entries.size(); ++k) {
            if (!plan.keyLine[k] && sameName(line.name, entries[k].key)) {
                plan.keyLine[k] = cursor.index();
            }
        }
    }
    if (plan.ending.empty()) plan.ending = "\n";
    return plan;
}

// A last line without an ending gets one before anything is added after it.
void endOpenLine(std::string& out, std::string_view ending) {
    if (!out.empty() && out.back() != '\n') out.append(ending);
}

void appendNewKeys(std::string& out, const SectionPlan& plan,
                   const std::vector<ProfileEntry>& entries) {
    for (size_t k = 0; k < entries.size(); ++k) {
        if (plan.keyLine[k]) continue;
        endOpenLine(out, plan.ending);
        out.append(keyLine(entries[k].key, entries[k].value)).append(plan.ending);
    }
}

}  // namespace

std::string withProfileValues(std::string_view text, std::string_view section,
                              const std::vector<ProfileEntry>& entries) {
    const SectionPlan plan = planSection(text, section, entries);
    std::string out;
    out.reserve(text.size() + section.size() + 64 * entries.size() + 16);
    LineCursor cursor(text);
    Line line;
    while (cursor.next(line)) {
        const size_t i = cursor.index();
        endOpenLine(out, plan.ending);
        const ProfileEntry* replaced = nullptr;
        for (size_t k = 0; k < entries.size(); ++k) {
            if (plan.keyLine[k] == i) replaced = &entries[k];
        }
        if (replaced != nullptr) {
            out.append(keyLine(replaced->key, replaced->value)).append(line.ending);
        } else {
            appendLine(out, line);
        }
        // New keys follow the section's last key (or its header), so blank
        // lines and comments that lead into the next section stay with it.
        if (plan.header && i == plan.lastKeyOrHeader) appendNewKeys(out, plan, entries);
    }
    if (plan.header) return out;
    endOpenLine(out, plan.ending);
    if (!plan.empty && !plan.lastLineBlank) out.append(plan.ending);
    out.append("[").append(section).append("]").append(plan.ending);
    appendNewKeys(out, plan, entries);
    return out;
}

std::string withProfileValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value) {
    return withProfileValues(text, section, {ProfileEntry{std::string(key), std::string(value)}});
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
