/*
 * Reads a shell line into words in one pass, with the open quote and whether a word has begun as
 * its only state. The two other functions serve completion: one adds the backslashes that the
 * splitter takes out, the other takes them out of a word still being typed. All three must agree
 * on what a backslash does in each kind of quote, or a completed word would not read back as it
 * was offered.
 */
#include "vzcam/shell_words.h"

#include <cstring>

namespace vzcam_cli {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What a backslash quotes inside double quotes; elsewhere in them it is
// itself.
bool escapableInDoubleQuotes(char c) {
    return c == '"' || c == '\\';
}

// Outside quotes, what would end the word or open a quote.
bool needsEscape(char c) {
    return isBlank(c) || std::strchr("\"'\\", c) != nullptr;
}

}  // namespace

ShellWords splitShellWords(const std::string& line) {
    ShellWords result;
    std::string word;
    // Kept apart from word being empty, so that "" counts as a word: go "" gives "go" and an empty
    // one.
    bool inWord = false;
    char quote = '\0';
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = '\0';
            else
                word += c;
            continue;
        }
        if (quote == '"') {
            if (c == '"') {
                // Closing a quote does not end the word: Front" d"oor is the single word "Front
                // door".
                quote = '\0';
            } else if (c == '\\' && i + 1 < line.size() && escapableInDoubleQuotes(line[i + 1])) {
                word += line[++i];
            } else {
                // A backslash before any other character lands here and stays: "a\b" keeps all
                // three characters.
                word += c;
            }
            continue;
        }
        if (isBlank(c)) {
            if (inWord) result.words.push_back(std::move(word));
            // A string that was moved from has no specified content, so it is cleared before the
            // next word.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                result.problem = "the line ends in a backslash";
                return result;
            }
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (quote != '\0') {
        // The words finished so far stay in the result beside the problem; the unfinished one is
        // left out.
        result.problem = std::string("the line has no closing ") + quote;
        return result;
    }
    if (inWord) result.words.push_back(std::move(word));
    return result;
}

std::string escapedShellWord(const std::string& word, char quote) {
    std::string out;
    for (const char c : word) {
        // Inside single quotes nothing is escaped, since a backslash there is an ordinary
        // character.
        const bool escape = quote == '\0'  ? needsEscape(c)
                            : quote == '"' ? escapableInDoubleQuotes(c)
                                           : false;
        if (escape) out += '\\';
        out += c;
    }
    return out;
}

std::string typedShellWord(const std::string& typed, char quote) {
    if (quote == '\'') return typed;
    std::string out;
    for (size_t i = 0; i < typed.size(); ++i) {
        // A backslash at the very end is kept, because the character it would quote has not been
        // typed yet.
        const bool escape = typed[i] == '\\' && i + 1 < typed.size() &&
                            (quote == '\0' || escapableInDoubleQuotes(typed[i + 1]));
        if (escape) ++i;
        out += typed[i];
    }
    return out;
}

}  // namespace vzcam_cli
